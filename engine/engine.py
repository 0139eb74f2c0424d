#!/usr/bin/python3
"""Brindlecast's external analysis engine.

Brindlecast starts this script as a child process and speaks to it in JSON lines: one request per
line on standard input ({"id": n, "cmd": ..., fields}), one event per line on standard output
({"type": "status" | "result" | "error" | "done", "id": n, ...}). Every request ends with exactly one
"done" event. A {"cmd": "cancel"} line stops the request in progress, which then ends with
{"ok": false, "reason": "cancelled"}. Free text goes to standard error, which the program logs.

It runs the models the model packs installed under the support folder (the folder above this
script's own), the same TorchScript files the built-in engine runs, on Debian's python3-torch.
Nothing is downloaded. Frames come out of the video through ffmpeg, sampled as the built-in
engine samples them. Tag suggestions, look-alikes and the fitting of trained heads follow the
built-in engine's rules and share its frame-vector cache ("frames") and the profile's heads file.
"""

import base64
import json
import math
import os
import queue
import re
import struct
import subprocess
import sys
import tempfile
import threading

SUPPORT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NSFW_MODEL = os.path.join(SUPPORT, "tags", "falconsai.mlmodelc")
VISION_MODEL = os.path.join(SUPPORT, "tags", "siglip2_base.mlmodelc")
SPACE_MARKER = os.path.join(SUPPORT, "tags", "installed.digest")
CACHE_ROOT = os.path.join(SUPPORT, "frames")
HEADS_SLUG = "siglip2_base"
MISSING_VISION = "The vision model has not been downloaded yet."
ORIENTATION = ("Gay", "Straight")
SUGGESTION_LIMIT = 8
EMBEDDING_MODEL_ID = "mobilenetv2-embedding-v1"
CLASSIFIER_ID = "nsfwjs-mobilenetv2-v1"
CLASSIFIER_VERSION = "nsfwjs-4.4.0"
MISSING_MODEL = "The Safe / NSFW classifier model has not been downloaded yet."
MAX_FRAMES = 40
FRAME_SIDE = 384
THRESHOLD = 0.5
NSFW_LABELS = ("Porn", "Hentai")


class Cancelled(Exception):
    pass


class Refused(Exception):
    pass


def emit(event):
    sys.stdout.write(json.dumps(event, allow_nan=False) + "\n")
    sys.stdout.flush()


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


# ------------------------------------------------------------------ input


class Input:
    """Reads requests on a thread of its own, so a cancel line arrives while work runs."""

    def __init__(self):
        self.requests = queue.Queue()
        self.cancel = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            try:
                request = json.loads(line)
            except ValueError:
                log("engine: a line that is not JSON was ignored")
                continue
            if not isinstance(request, dict):
                continue
            if request.get("cmd") == "cancel":
                self.cancel.set()
            else:
                self.requests.put(request)
        self.requests.put(None)


# ------------------------------------------------------------------ frames


def sample_step(duration):
    return min(max(0.2, duration * 0.25), 5.0)


def sample_times(duration, step):
    times = []
    k = 0
    while duration > 0 and k * step < duration:
        times.append(k * step)
        k += 1
    return times


def thin_times(times, limit):
    if limit >= len(times):
        return times
    stride = math.ceil(len(times) / limit)
    return times[::stride][:limit]


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=width,height:stream_side_data=rotation:format=duration", "-of", "json", path],
        capture_output=True, check=False)
    if out.returncode != 0:
        raise Refused("cannot read " + os.path.basename(path))
    info = json.loads(out.stdout or b"{}")
    streams = info.get("streams") or []
    try:
        duration = float(info.get("format", {}).get("duration", "nan"))
    except ValueError:
        duration = float("nan")
    if not streams or not math.isfinite(duration) or duration <= 0:
        raise Refused(os.path.basename(path) + " has no usable duration")
    width, height = int(streams[0]["width"]), int(streams[0]["height"])
    rotation = 0
    for side in streams[0].get("side_data_list", []) or []:
        if "rotation" in side:
            rotation = int(side["rotation"])
    if rotation % 180:
        width, height = height, width
    return duration, width, height


def frame_size(width, height):
    """The upright frame scaled to fit 384×384, aspect kept (never enlarged)."""
    scale = min(1.0, FRAME_SIDE / width, FRAME_SIDE / height)
    return max(1, round(width * scale)), max(1, round(height * scale))


def decode_frame(path, time, width, height):
    out = subprocess.run(
        ["ffmpeg", "-v", "error", "-nostdin", "-ss", "%.6f" % time, "-i", path, "-frames:v", "1",
         "-vf", "scale=%d:%d:flags=bilinear" % (width, height), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        capture_output=True, check=False)
    if out.returncode != 0 or len(out.stdout) != width * height * 3:
        return None
    return out.stdout


def sample_frames(path, cancel):
    duration, width, height = probe(path)
    step = sample_step(duration)
    times = thin_times(sample_times(duration, step), MAX_FRAMES)
    w, h = frame_size(width, height)
    frames = []
    for t in times:
        if cancel.is_set():
            raise Cancelled()
        pixels = decode_frame(path, t, w, h)
        if pixels is not None:
            frames.append((t, pixels, w, h))
    if not frames:
        raise Refused("no frame of " + os.path.basename(path) + " could be scored")
    return frames, step


# ------------------------------------------------------------------ the model


class Classifier:
    def __init__(self):
        import torch  # loaded on first use: the engine answers other lines at once

        self.torch = torch
        model_file = os.path.join(NSFW_MODEL, "model.pt")
        info_file = os.path.join(NSFW_MODEL, "model.json")
        if not os.path.isfile(model_file) or not os.path.isfile(info_file):
            raise Refused(MISSING_MODEL)
        with open(info_file) as f:
            info = json.load(f)
        labels = info.get("labels") or ["Drawing", "Hentai", "Neutral", "Porn", "Sexy"]
        self.nsfw = [labels.index(name) for name in NSFW_LABELS if name in labels]
        shape = info["inputs"][0]["shape"]
        self.side = int(shape[-1])
        self.model = torch.jit.load(model_file, map_location="cpu")
        self.model.eval()

    def scores(self, frames, cancel):
        torch = self.torch
        results = []
        with torch.no_grad():
            for start in range(0, len(frames), 8):
                if cancel.is_set():
                    raise Cancelled()
                batch = []
                for _, pixels, w, h in frames[start:start + 8]:
                    batch.append(prepare(torch, pixels, w, h, self.side))
                out = self.model(torch.cat(batch))
                if isinstance(out, (tuple, list)):
                    out = out[0]
                for row in out:
                    results.append(float(sum(row[i] for i in self.nsfw)))
        return results


# ------------------------------------------------------------------ vectors, heads and look-alikes
# The same rules as the built-in engine: vectors cached per embedding space under "frames", unit
# means per video, a tag's prototype against the library's baseline, logistic heads fitted by plain
# gradient descent and kept in the profile's heads file.


def round4(value):
    return math.floor(abs(value) * 10000.0 + 0.5) / 10000.0 * (1 if value >= 0 else -1)


def installed_space():
    try:
        with open(SPACE_MARKER) as f:
            marker = json.load(f)
        digest = marker.get("digest") if isinstance(marker, dict) else None
        return digest if isinstance(digest, str) and digest else None
    except (OSError, ValueError):
        return None


def cache_namespace():
    return installed_space() or HEADS_SLUG


def load_vector(key, namespace):
    if not re.fullmatch(r"[0-9a-f]{32}", key or ""):
        return None
    try:
        with open(os.path.join(CACHE_ROOT, namespace, key[:2], key + ".f32"), "rb") as f:
            data = f.read()
    except OSError:
        return None
    if not data or len(data) % 4:
        return None
    return list(struct.unpack("<%df" % (len(data) // 4), data))


def cache_keys(namespace):
    folder = os.path.join(CACHE_ROOT, namespace)
    keys = []
    try:
        subfolders = sorted(os.listdir(folder))
    except OSError:
        return keys
    for sub in subfolders:
        try:
            names = sorted(os.listdir(os.path.join(folder, sub)))
        except OSError:
            continue
        keys.extend(name[:-4] for name in names if name.endswith(".f32"))
    return keys


def mean_of(keys, namespace):
    total, used = None, 0
    for key in keys:
        vector = load_vector(key, namespace)
        if vector is None:
            continue
        if total is None:
            total = [0.0] * len(vector)
        elif len(vector) != len(total):
            continue
        for j, v in enumerate(vector):
            total[j] += v
        used += 1
    if not used:
        return None
    return [v / used for v in total]


def mean_vector(vectors):
    if not vectors:
        return None
    width = len(vectors[0])
    total = [0.0] * width
    used = 0
    for vector in vectors:
        if len(vector) != width:
            continue
        for j, v in enumerate(vector):
            total[j] += v
        used += 1
    return [v / used for v in total]


def unit_vector(vector):
    if vector is None:
        return None
    norm = math.sqrt(sum(v * v for v in vector))
    if norm <= 0:
        return None
    return [v / norm for v in vector]


def video_vector(keys, namespace):
    mean = mean_of(keys, namespace)
    if mean is None:
        return None
    norm = math.sqrt(sum(v * v for v in mean))
    return [v / norm for v in mean] if norm > 0 else mean


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def hashes_of(value):
    """(key, [frame hash]) pairs of a request's object, sorted by key; malformed entries dropped."""
    if not isinstance(value, dict):
        return []
    return [(key, [h for h in value[key] if isinstance(h, str)])
            for key in sorted(value) if isinstance(value[key], list)]


def look_alikes(tag, tagged, pool, limit, namespace):
    result = {"tag": tag, "candidates": [], "unseen_pool": 0}
    tagged_vectors = [v for v in (video_vector(h, namespace) for _, h in tagged) if v is not None]
    if len(tagged_vectors) < 2:
        result["reason"] = "need 2+ tagged videos to form a prototype (have %d)" % len(tagged_vectors)
        return result
    prototype = unit_vector(mean_vector(tagged_vectors))
    if prototype is None:
        result["reason"] = "empty prototype"
        return result
    pool_hashes = dict(pool)
    vectors = {}

    def vector_of(key, hashes):
        if key not in vectors:
            vectors[key] = video_vector(hashes, namespace)
        return vectors[key]

    library, listed = [], set()
    for key, hashes in tagged:
        vector = vector_of(key, pool_hashes.get(key, hashes))
        listed.add(key)
        if vector is not None:
            library.append(vector)
    for key, hashes in pool:
        if key in listed:
            continue
        listed.add(key)
        vector = vector_of(key, hashes)
        if vector is not None:
            library.append(vector)
    baseline = unit_vector(mean_vector(library)) if len(library) >= 3 else None
    if baseline is None:
        result["reason"] = "no library baseline"
        return result
    direction = [p - q for p, q in zip(prototype, baseline)]
    scored, unseen = [], 0
    for key, hashes in pool:
        vector = vector_of(key, hashes) if hashes else None
        if vector is None:
            unseen += 1
            continue
        score = dot(direction, vector)
        if score >= 0.1:
            scored.append({"key": key, "score": round4(score)})
    scored.sort(key=lambda c: -c["score"])  # stable: pool order among equals
    result["candidates"] = scored[:max(0, limit)]
    result["unseen_pool"] = unseen
    return result


def sigmoid(z):
    if z < -700:
        return 0.0
    return 1.0 / (1.0 + math.exp(-z))


def fit_head(rows, targets):
    m = len(rows)
    d = len(rows[0]) if m else 0
    if not m or not d:
        return [], 0.0
    w, b = [0.0] * d, 0.0
    for _ in range(300):
        r = [sigmoid(dot(row, w) + b) - t for row, t in zip(rows, targets)]
        g = [0.0] * d
        for row, ri in zip(rows, r):
            for j in range(d):
                g[j] += row[j] * ri
        w = [wj - 0.5 * (0.001 * wj + gj / m) for wj, gj in zip(w, g)]
        b -= 0.5 * sum(r) / m
    return w, b


def precision_recall(rows, targets, w, b):
    if not rows or len(rows[0]) != len(w):
        return 0.0, 0.0
    tp = fp = fn = 0
    for row, t in zip(rows, targets):
        positive = sigmoid(b + dot(w, row)) >= 0.5
        if positive and t == 1.0:
            tp += 1
        elif positive:
            fp += 1
        elif t == 1.0:
            fn += 1
    return (tp / (tp + fp) if tp + fp else 0.0), (tp / (tp + fn) if tp + fn else 0.0)


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def head_of(w, b, count):
    return {"w": [f32(v) for v in w], "b": f32(b), "n": float(count)}


def refused(tag, reason):
    return {"tag": tag, "fitted": False, "reason": reason}


def fitted(tag, videos, held_out, pr):
    return {"tag": tag, "fitted": True, "videos": videos, "held_out": held_out,
            "precision": pr[0], "recall": pr[1]}


def split(indices, vectors, target_of):
    train_rows, train_targets, eval_rows, eval_targets = [], [], [], []
    for i in indices:
        if i % 5 == 0:
            eval_rows.append(vectors[i])
            eval_targets.append(target_of(i))
        else:
            train_rows.append(vectors[i])
            train_targets.append(target_of(i))
    return train_rows, train_targets, eval_rows, eval_targets


def video_vectors(frame_hashes, namespace):
    keys, vectors = [], []
    for key, hashes in frame_hashes:
        vector = video_vector(hashes, namespace)
        if vector is not None:
            keys.append(key)
            vectors.append(vector)
    return keys, vectors


def fit_tag_heads(labels, keys, vectors):
    heads, fits = {}, []
    if not keys:
        return heads, fits
    for tag in sorted(labels):
        marks = labels[tag]
        labelled = [i for i, key in enumerate(keys) if key in marks]
        accepted = sum(1 for i in labelled if marks[keys[i]])
        rejected = len(labelled) - accepted
        if accepted < 4 or rejected < 4:
            fits.append(refused(tag, "need 4+ accepted and 4+ rejected videos (have %d/%d)" % (accepted, rejected)))
            continue
        tr, tt, er, et = split(labelled, vectors, lambda i: 1.0 if marks[keys[i]] else 0.0)
        if len(tr) <= 3 or not er:
            fits.append(refused(tag, "not enough held-out videos"))
            continue
        w, b = fit_head(tr, tt)
        heads[tag] = head_of(w, b, len(labelled))
        fits.append(fitted(tag, len(labelled), len(er), precision_recall(er, et, w, b)))
    return heads, fits


def fit_nsfw_head(labels, keys, vectors):
    tag = "nsfw"
    if not keys:
        return None, refused(tag, "no cached embeddings for the marked videos -- analyse them first")
    targets = [1.0 if labels.get(key) is True else 0.0 for key in keys]
    nsfw = sum(1 for t in targets if t == 1.0)
    safe = len(targets) - nsfw
    if nsfw < 4 or safe < 4:
        return None, refused(tag, "need 4+ NSFW and 4+ Safe marks (have %d/%d)" % (nsfw, safe))
    tr, tt, er, et = split(range(len(keys)), vectors, lambda i: targets[i])
    if len(tr) <= 3 or not er:
        return None, refused(tag, "not enough held-out videos")
    w, b = fit_head(tr, tt)
    return head_of(w, b, len(keys)), fitted(tag, len(keys), len(er), precision_recall(er, et, w, b))


def profile_slug(slug):
    """The open profile's bundle name: the program hands the slug in BRC_PROFILE."""
    if not slug or slug in (".", "..") or "/" in slug or "\0" in slug:
        return "unknown"
    return slug


def heads_path():
    bundle = os.path.join(SUPPORT, "profiles", profile_slug(os.environ.get("BRC_PROFILE", "")) + ".brcprofile")
    return os.path.join(bundle, "heads", HEADS_SLUG + "_trained_heads.json")


def decode_head(head, width):
    if not isinstance(head, dict) or not isinstance(head.get("w"), str):
        return None
    try:
        raw = base64.b64decode(head["w"], validate=True)
    except ValueError:
        return None
    if len(raw) != 4 * width or not isinstance(head.get("b"), (int, float)):
        return None
    return {"w": list(struct.unpack("<%df" % width, raw)), "b": float(head["b"]), "n": float(head.get("n", 0))}


def load_heads():
    """(heads record, why the file must not be replaced or None). Like the program: a file that
    does not read, or that a newer version wrote, is never replaced."""
    record = {"dim": 0, "tags": {}, "nsfw": None, "dropped": False}
    path = heads_path()
    try:
        with open(path, "rb") as f:
            wire = json.loads(f.read())
    except FileNotFoundError:
        return record, None
    except (OSError, ValueError):
        return record, "the fitted heads file could not be read (%s) — nothing is being suggested from it" % path
    if not isinstance(wire, dict) or not isinstance(wire.get("version"), int):
        return record, "the fitted heads file could not be read (%s) — nothing is being suggested from it" % path
    if wire["version"] > 1:
        return record, ("the fitted heads file was written by a newer version (%d) — ignoring it rather than "
                        "guessing" % wire["version"])
    width = wire.get("dim") if isinstance(wire.get("dim"), int) else 0
    space = installed_space()
    if width < 1 or (space and isinstance(wire.get("space_digest"), str) and wire["space_digest"] != space):
        record["dropped"] = True
        return record, None
    record["dim"] = width
    for tag, head in (wire.get("tags") or {}).items():
        decoded = decode_head(head, width)
        if decoded is None:
            record["dropped"] = True
        else:
            record["tags"][tag] = decoded
    if wire.get("nsfw") is not None:
        record["nsfw"] = decode_head(wire["nsfw"], width)
        record["dropped"] = record["dropped"] or record["nsfw"] is None
    return record, None


def save_heads(tags, nsfw, width):
    stored, kept = load_heads()
    if kept:
        raise Refused(kept)
    if stored["dim"] and stored["dim"] != width:
        raise Refused("refusing to write an empty head: the file holds %d-wide heads, not %d"
                      % (stored["dim"], width))
    merged = dict(stored["tags"])
    merged.update(tags)
    nsfw = nsfw or stored["nsfw"]
    path = heads_path()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if stored["dropped"] and os.path.exists(path):
        with open(path, "rb") as f, open(path + ".unreadable-python", "wb") as copy:
            copy.write(f.read())

    def encoded(head):
        return {"w": base64.b64encode(struct.pack("<%df" % len(head["w"]), *head["w"])).decode("ascii"),
                "b": head["b"], "n": head["n"]}

    wire = {"version": 1, "slug": HEADS_SLUG, "dim": width, "tags": {t: encoded(h) for t, h in merged.items()}}
    space = installed_space()
    if space:
        wire["space_digest"] = space
    if nsfw:
        wire["nsfw"] = encoded(nsfw)
    handle, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".heads-")
    with os.fdopen(handle, "w") as f:
        f.write(json.dumps(wire, sort_keys=True, separators=(",", ":")))
    os.replace(temporary, path)


def probability(head, vector):
    s = head["b"] + dot(head["w"], vector)
    return f32(sigmoid(s))


def agreeing_needed(count):
    return 1 if count < 4 else (2 if count <= 10 else 3)


def suggest(frames, heads, orientation, examples, namespace):
    """The trained, orientation and library ideas for these frame vectors, best first."""
    if not frames:
        return []
    required = agreeing_needed(len(frames))
    width = len(frames[0])
    ideas = {}
    order = []

    def offer(tag, confidence, count, source, replace):
        if tag not in ideas:
            order.append(tag)
            ideas[tag] = (confidence, count, source)
        elif replace(ideas[tag]):
            ideas[tag] = (confidence, count, source)

    def scores(head):
        return [probability(head, f) for f in frames if len(f) == width]

    if heads["dim"] == width:
        for tag in sorted(heads["tags"]):
            if tag in ORIENTATION or len(heads["tags"][tag]["w"]) != width:
                continue
            p = scores(heads["tags"][tag])
            agreeing = sum(1 for v in p if v >= 0.5)
            if agreeing >= required:
                best = round4(max(p))
                offer(tag, best, agreeing, "trained", lambda old, best=best: old[0] < best)
    if orientation:
        pair = {t: heads["tags"][t] for t in ORIENTATION
                if t in heads["tags"] and len(heads["tags"][t]["w"]) == width}
        if len(pair) == 2:
            gay, straight = scores(pair["Gay"]), scores(pair["Straight"])
            gay_wins = sum(1 for g, s in zip(gay, straight) if g >= 0.5 and g >= s)
            straight_wins = sum(1 for g, s in zip(gay, straight) if s > g and s >= 0.5)
            if gay_wins != straight_wins and max(gay_wins, straight_wins) >= required:
                tag = "Gay" if gay_wins > straight_wins else "Straight"
                order.append(tag)
                ideas[tag] = (round4(max(gay if tag == "Gay" else straight)), max(gay_wins, straight_wins),
                              "trained")
        elif len(pair) == 1:
            (tag, head), = pair.items()
            p = scores(head)
            count = sum(1 for v in p if v >= 0.5)
            if count >= required:
                order.append(tag)
                ideas[tag] = (round4(max(p)), count, "trained")
    prototypes = []
    for tag, videos in examples:
        if tag in ORIENTATION or len(videos) < 2:
            continue
        means = [m for m in (mean_of(h, namespace) for _, h in videos if h) if m is not None]
        if len(means) >= 2:
            vector = unit_vector(mean_vector(means))
            if vector is not None:
                prototypes.append((tag, vector))
    baseline = None
    if prototypes:
        baseline = unit_vector(mean_of(cache_keys(namespace), namespace))
    library = []
    if baseline is not None and len(baseline) == width:
        for tag, prototype in prototypes:
            if len(prototype) != width:
                continue
            direction = [p - q for p, q in zip(prototype, baseline)]
            values = [dot(f, direction) for f in frames if len(f) == width]
            agreeing = sum(1 for v in values if v >= 0.1)
            if values and agreeing >= required:
                library.append((tag, round4(max(values)), agreeing))
        library.sort(key=lambda c: -c[1])
    for tag, confidence, agreeing in library:
        offer(tag, confidence, agreeing, "library", lambda old, c=confidence: c > old[0])
    ranked = sorted(order, key=lambda tag: -ideas[tag][0])  # stable among equals
    return [{"tag": tag, "confidence": ideas[tag][0], "frames": ideas[tag][1], "source": ideas[tag][2]}
            for tag in ranked[:SUGGESTION_LIMIT]]


class Embedder:
    def __init__(self, torch):
        model_file = os.path.join(VISION_MODEL, "model.pt")
        info_file = os.path.join(VISION_MODEL, "model.json")
        if not os.path.isfile(model_file) or not os.path.isfile(info_file):
            raise Refused(MISSING_VISION)
        with open(info_file) as f:
            info = json.load(f)
        self.torch = torch
        self.side = int(info["inputs"][0]["shape"][-1])
        self.model = torch.jit.load(model_file, map_location="cpu")
        self.model.eval()

    def vectors(self, frames, cancel):
        torch = self.torch
        out = []
        with torch.no_grad():
            for start in range(0, len(frames), 8):
                if cancel.is_set():
                    raise Cancelled()
                batch = [prepare(torch, pixels, w, h, self.side) for _, pixels, w, h in frames[start:start + 8]]
                result = self.model(torch.cat(batch))
                if isinstance(result, (tuple, list)):
                    result = result[0]
                for row in result:
                    row = row.float()
                    norm = float(torch.linalg.vector_norm(row))
                    out.append([float(v) / norm if norm > 0 else float(v) for v in row])
        return out


def prepare(torch, pixels, w, h, side):
    image = torch.frombuffer(bytearray(pixels), dtype=torch.uint8).reshape(h, w, 3)
    image = image.permute(2, 0, 1).unsqueeze(0).float() / 255.0
    return torch.nn.functional.interpolate(image, size=(side, side), mode="bilinear", align_corners=True)


# ------------------------------------------------------------------ commands


class Engine:
    def __init__(self, source):
        self.source = source
        self.classifier = None
        self.embedder = None

    def ensure_model(self, rid):
        if self.classifier is None:
            emit({"type": "status", "id": rid, "stage": "loading", "detail": "the Safe/NSFW model"})
            self.classifier = Classifier()

    def analyse(self, rid, request):
        path = request.get("path")
        if not isinstance(path, str) or not os.path.isfile(path):
            raise Refused("cannot open " + str(path))
        self.ensure_model(rid)
        emit({"type": "status", "id": rid, "stage": "sampling", "detail": os.path.basename(path)})
        frames, step = sample_frames(path, self.source.cancel)
        emit({"type": "status", "id": rid, "stage": "scoring", "detail": "%d frames" % len(frames)})
        scores = self.classifier.scores(frames, self.source.cancel)
        rounded = [round(s, 4) for s in scores]
        top = max(rounded)
        return {
            "type": "result", "id": rid, "video_path": path, "nsfw_score": top,
            "classification": "nsfw" if top >= THRESHOLD else "safe",
            "frames_analyzed": len(scores), "frames_above_threshold": sum(1 for s in scores if s >= THRESHOLD),
            "dominant_label": None,
            "frames": [{"at": frames[i][0], "score": rounded[i]} for i in range(len(scores))],
            "provenance": {
                "embedding_model": EMBEDDING_MODEL_ID, "classifier_model": CLASSIFIER_ID,
                "classifier_version": CLASSIFIER_VERSION, "sampling_strategy": "step-max40-v1",
                "aggregation_strategy": "max-prob-v1", "sample_interval_s": step,
                "embedding_dim": 1280, "threshold": THRESHOLD,
            },
        }

    def suggest_tags(self, rid, request):
        path = request.get("path")
        if not isinstance(path, str) or not os.path.isfile(path):
            raise Refused("cannot open " + str(path))
        if self.embedder is None:
            import torch

            emit({"type": "status", "id": rid, "stage": "loading", "detail": "the vision model"})
            self.embedder = Embedder(torch)
        frames, _ = sample_frames(path, self.source.cancel)
        vectors = self.embedder.vectors(frames, self.source.cancel)
        namespace = cache_namespace()
        heads, _ = load_heads()
        library = request.get("libraryTags")
        examples = [(tag, hashes_of(library[tag])) for tag in sorted(library)] if isinstance(library, dict) else []
        ideas = suggest(vectors, heads, request.get("orientation") is True, examples, namespace)
        return {"type": "result", "id": rid, "suggestions": ideas, "model": EMBEDDING_MODEL_ID,
                "frames_seen": len(vectors), "faces_detected": 0, "faces": []}

    def tag_candidates(self, rid, request):
        tag = request.get("tag") if isinstance(request.get("tag"), str) else ""
        limit = request.get("limit") if isinstance(request.get("limit"), int) else 30
        found = look_alikes(tag, hashes_of(request.get("tagged")), hashes_of(request.get("pool")), limit,
                            cache_namespace())
        found.update({"type": "result", "id": rid})
        return found

    def train(self, rid, request):
        labels = request.get("labels") if isinstance(request.get("labels"), dict) else {}
        labels = {tag: {k: v for k, v in marks.items() if isinstance(v, bool)}
                  for tag, marks in labels.items() if isinstance(marks, dict)}
        keys, vectors = video_vectors(hashes_of(request.get("frameHashes")), cache_namespace())
        heads, fits = fit_tag_heads(labels, keys, vectors)
        if heads:
            save_heads(heads, None, len(vectors[0]))
        return {"type": "result", "id": rid, "fits": fits}

    def train_nsfw(self, rid, request):
        labels = request.get("labels") if isinstance(request.get("labels"), dict) else {}
        labels = {k: v for k, v in labels.items() if isinstance(v, bool)}
        keys, vectors = video_vectors(hashes_of(request.get("frameHashes")), cache_namespace())
        head, fit = fit_nsfw_head(labels, keys, vectors)
        if head:
            save_heads({}, head, len(vectors[0]))
        return {"type": "result", "id": rid, "fit": fit}

    def handle(self, request):
        rid = request.get("id")
        cmd = request.get("cmd")
        self.source.cancel.clear()
        try:
            if cmd == "ensure_model":
                self.ensure_model(rid)
            elif cmd == "analyse":
                emit(self.analyse(rid, request))
            elif cmd == "suggest_tags":
                emit(self.suggest_tags(rid, request))
            elif cmd == "tag_candidates":
                emit(self.tag_candidates(rid, request))
            elif cmd == "train":
                emit(self.train(rid, request))
            elif cmd == "train_nsfw":
                emit(self.train_nsfw(rid, request))
            else:
                raise Refused("the Python engine cannot do “%s” yet" % cmd)
            emit({"type": "done", "id": rid, "ok": True})
        except Cancelled:
            emit({"type": "done", "id": rid, "ok": False, "reason": "cancelled"})
        except Refused as refusal:
            emit({"type": "error", "id": rid, "message": str(refusal)})
            emit({"type": "done", "id": rid, "ok": False})
        except Exception as error:  # an engine that fails a request keeps serving the next
            log("engine: %s failed: %r" % (cmd, error))
            emit({"type": "error", "id": rid, "message": "the engine failed: %s" % error})
            emit({"type": "done", "id": rid, "ok": False})


def main():
    source = Input()
    engine = Engine(source)
    log("engine: ready (support folder %s, profile %s)" % (SUPPORT, os.environ.get("BRC_PROFILE", "")))
    while True:
        request = source.requests.get()
        if request is None:
            return
        engine.handle(request)


if __name__ == "__main__":
    main()
