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
The face commands find, store and match faces as the built-in face registry does, in the same face
files ("faces") and the profile's "faces.json"; pictures are read with PIL (python3-pil). A face
command that had to keep a damaged "faces.json" aside names the copy in its answer ("kept_aside").
"""

import base64
import hashlib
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
import time
import zlib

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
DEFAULT_LOOK_ALIKE_CUTOFF = 0.1
DEFAULT_PROTOTYPE_BAR = 0.1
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


def frame_png(pixels, w, h):
    """The frame's PNG as the program writes it to name frames: 8-bit RGB, every row unfiltered,
    one zlib stream at zlib's default level, no chunk beyond IHDR, IDAT and IEND."""
    row = w * 3
    rows = b"".join(b"\0" + pixels[y * row:(y + 1) * row] for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, zlib.Z_DEFAULT_COMPRESSION)) + chunk(b"IEND", b""))


def frame_hash(pixels, w, h):
    """The name of a frame's vector file and the hash of its score: the built-in engine's."""
    return hashlib.sha256(frame_png(pixels, w, h)).hexdigest()[:32]


def store_vector(key, namespace, vector):
    if not re.fullmatch(r"[0-9a-f]{32}", key or ""):
        return
    try:
        write_atomically(os.path.join(CACHE_ROOT, namespace, key[:2], key + ".f32"),
                         struct.pack("<%df" % len(vector), *vector))
    except OSError as error:
        log("engine: could not keep the vector of frame %s: %s" % (key, error))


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


def calibrated_number(section, key, low, high):
    """A number the installed image embedder was calibrated for (section.key of its model.json),
    strictly between low and high; None when it states none or cannot be read."""
    try:
        with open(os.path.join(VISION_MODEL, "model.json")) as f:
            value = json.load(f).get(section, {}).get(key)
    except (OSError, ValueError, AttributeError):
        return None
    if isinstance(value, (int, float)) and not isinstance(value, bool) and low < value < high:
        return float(value)
    return None


def look_alike_cutoff():
    """The cut-off the installed image embedder was calibrated for ("lookAlikes" of its model.json)."""
    value = calibrated_number("lookAlikes", "cutoff", -1, 1)
    return DEFAULT_LOOK_ALIKE_CUTOFF if value is None else value


def prototype_bar():
    """The score a frame needs to agree with a tag's prototype, for the installed image embedder."""
    value = calibrated_number("tagPrototypes", "bar", -1, 1)
    return DEFAULT_PROTOTYPE_BAR if value is None else value


def look_alikes(tag, tagged, pool, limit, namespace, cutoff=None):
    if cutoff is None:
        cutoff = look_alike_cutoff()
    result = {"tag": tag, "candidates": [], "unseen_pool": 0}
    tagged_vectors = [v for v in (video_vector(h, namespace) for _, h in tagged) if v is not None]
    if len(tagged_vectors) < 2:
        result["reason"] = "need 2+ tagged videos to form a prototype (have %d)" % len(tagged_vectors)
        return result
    mean = mean_vector(tagged_vectors)
    prototype = unit_vector(mean)
    if prototype is None:
        result["reason"] = "empty prototype"
        return result
    spread = round4(1 - math.sqrt(dot(mean, mean)))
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
    result["spread"] = spread
    spread_limit = calibrated_number("lookAlikes", "spreadLimit", 0, 1)
    if spread_limit is not None:
        result["spread_limit"] = spread_limit
    direction = [p - q for p, q in zip(prototype, baseline)]
    scored, unseen = [], 0
    for key, hashes in pool:
        vector = vector_of(key, hashes) if hashes else None
        if vector is None:
            unseen += 1
            continue
        score = dot(direction, vector)
        if score >= cutoff:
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


def suggest(frames, heads, orientation, examples, namespace, people=None):
    """The trained, orientation, library and face ideas for these frame vectors, best first. People
    maps each named person seen in the frames to their best similarity."""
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
        bar = prototype_bar()
        for tag, prototype in prototypes:
            if len(prototype) != width:
                continue
            direction = [p - q for p, q in zip(prototype, baseline)]
            values = [dot(f, direction) for f in frames if len(f) == width]
            agreeing = sum(1 for v in values if v >= bar)
            if values and agreeing >= required:
                library.append((tag, round4(max(values)), agreeing))
        library.sort(key=lambda c: -c[1])
    for tag, confidence, agreeing in library:
        offer(tag, confidence, agreeing, "library", lambda old, c=confidence: c > old[0])
    for name in sorted(people or {}):
        confidence = round4(people[name])
        if name not in ideas:
            order.append(name)
        elif ideas[name][2] == "face":
            confidence = max(confidence, ideas[name][0])
        ideas[name] = (confidence, 1, "face")  # a named face wins its tag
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
        try:
            self.width = int(info["outputs"][0]["shape"][-1])
        except (KeyError, IndexError, TypeError, ValueError):
            self.width = None
        self.model = torch.jit.load(model_file, map_location="cpu")
        self.model.eval()

    def cached_vectors(self, frames, hashes, cancel):
        """The unit vector of each frame: read from the frame-vector cache when there, else embedded
        and kept there, as the built-in engine does."""
        namespace = cache_namespace()
        vectors = [load_vector(key, namespace) for key in hashes]
        missing = [i for i, vector in enumerate(vectors)
                   if vector is None or (self.width and len(vector) != self.width)]
        if missing:
            made = self.vectors([frames[i] for i in missing], cancel)
            for i, vector in zip(missing, made):
                vectors[i] = vector
                store_vector(hashes[i], namespace, vector)
        return vectors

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


# ------------------------------------------------------------------ faces
# The same rules as the program's face registry: face files shared by every profile under "faces"
# (the unit vector as little-endian floats and a JPEG of the aligned crop, named by the hash of the
# crop's blue, green and red bytes), each profile's people in "faces.json" of its bundle, the faces
# pack's BlazeFace and FaceRes models, grouping, ranking and the pack's match threshold.

FACE_DETECTOR = os.path.join(SUPPORT, "tags", "yunet.mlmodelc")
FACE_EMBEDDER = os.path.join(SUPPORT, "tags", "sface.mlmodelc")
FACES_ROOT = os.path.join(SUPPORT, "faces")
IMAGE_EXTENSIONS = ("jpg", "jpeg", "png", "bmp", "webp", "tiff")
FACE_IMAGE_LIMIT = 1600
FACE_LIMIT = 48
FRAMES_SAMPLED = 250
FRAMES_EXAMINED = 40
FACE_MIN_SCORE = 0.6
FACE_OVERLAP = 0.3
DEFAULT_MATCH = 0.65
# Eye on the image's left, eye on its right, nose tip, mouth centre of the 112-pixel template.
FACE_TEMPLATE = ((38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366), (56.1396, 92.2848))
NO_PROFILE = "Open a profile first."
NO_NAME = "a person needs a name, and a binding needs at least one face"
INT_LOW, INT_HIGH = float(-(2 ** 31) // 2), float((2 ** 31 - 1) // 2)


def trimmed_name(name):
    return name.strip() if isinstance(name, str) else ""


def names_match(a, b):
    return trimmed_name(a).casefold() == trimmed_name(b).casefold()


def face_hash(bgr):
    return hashlib.sha256(bgr).digest()[:16].hex()


def usable_hash(value):
    """A face hash that names a file under "faces" and nothing outside it."""
    return isinstance(value, str) and bool(value) and not value.startswith(".") \
        and "/" not in value and "\\" not in value and "\0" not in value


def vector_path(face):
    return os.path.join(FACES_ROOT, face[:2], face + ".f32")


def thumbnail_path(face):
    return os.path.join(FACES_ROOT, face[:2], face + ".jpg")


def write_atomically(path, data):
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".brc-")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def face_space():
    """(crop side, vector width, match threshold) from the installed embedder's descriptor, or None."""
    try:
        with open(os.path.join(FACE_EMBEDDER, "model.json")) as f:
            info = json.load(f)
    except (OSError, ValueError):
        return None
    side, width, threshold = face_input_side(info, 16, 1024), 0, DEFAULT_MATCH
    for output in (info.get("outputs") if isinstance(info, dict) else None) or []:
        if isinstance(output, dict) and output.get("name") == "embedding":
            shape = output.get("shape")
            if isinstance(shape, list) and len(shape) == 2 and isinstance(shape[-1], int) \
                    and 0 < shape[-1] <= 65536:
                width = shape[-1]
            break
    match = info.get("match") if isinstance(info, dict) else None
    if isinstance(match, dict) and match.get("metric") == "cosine":
        value = match.get("threshold")
        if isinstance(value, (int, float)) and -1 < value < 1:
            threshold = float(value)
    if not side or not width:
        return None
    return side, width, threshold


def face_input_side(info, low, high):
    inputs = info.get("inputs") if isinstance(info, dict) else None
    if not isinstance(inputs, list) or not inputs or not isinstance(inputs[0], dict):
        return 0
    shape = inputs[0].get("shape")
    if not isinstance(shape, list) or len(shape) != 4 or not all(isinstance(v, int) for v in shape):
        return 0
    if shape[1] != 3 or shape[2] != shape[3] or not low <= shape[2] <= high:
        return 0
    return shape[2]


def load_face_vector(face, width):
    if not usable_hash(face) or not width:
        return None
    try:
        with open(vector_path(face), "rb") as f:
            data = f.read()
    except OSError:
        return None
    if len(data) != 4 * width:
        return None
    vector = struct.unpack("<%df" % width, data)
    return vector if all(math.isfinite(v) for v in vector) else None


def stored_face_hashes():
    result = []
    try:
        folders = sorted(os.listdir(FACES_ROOT))
    except OSError:
        return result
    for folder in folders:
        try:
            names = sorted(os.listdir(os.path.join(FACES_ROOT, folder)))
        except OSError:
            continue
        result.extend(name[:-4] for name in names if name.endswith(".f32") and len(name) > 4)
    return result


# ---- the profile's people


def bindings_path():
    slug = os.environ.get("BRC_PROFILE", "")
    if not slug:
        raise Refused(NO_PROFILE)
    return os.path.join(SUPPORT, "profiles", profile_slug(slug) + ".brcprofile", "faces.json")


def load_people():
    """([(name, [face hash])] in the order of the names, whether the file could not be read in full)."""
    try:
        with open(bindings_path(), "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return [], False
    except OSError:
        return [], True
    try:
        wire = json.loads(raw)
    except ValueError:
        return [], True
    if not isinstance(wire, dict):
        return [], True
    people, damaged = [], False
    for name in sorted(wire):
        hashes = wire[name]
        if not isinstance(hashes, list) or not all(isinstance(h, str) for h in hashes):
            damaged = True
            continue
        people.append((name, list(hashes)))
    return people, damaged


def find_person(people, name):
    for key, hashes in people:
        if names_match(key, name):
            return hashes
    return None


def person_entry(people, name):
    """The hashes of the person, a new empty entry when there is none."""
    hashes = find_person(people, name)
    if hashes is None:
        hashes = []
        people.append((name, hashes))
    return hashes


def kept_aside_copies(path):
    folder, name = os.path.split(path)
    form = re.compile(re.escape(name) + r"\.unreadable-(\d{12})(?:-(\d+))?")
    copies = []
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    for candidate in names:
        match = form.fullmatch(candidate)
        if match:
            copies.append((match.group(1), int(match.group(2) or 1), candidate))
    copies.sort(reverse=True)
    return [os.path.join(folder, c[2]) for c in copies]


def keep_unreadable_aside(path):
    """A copy of a file that could not be read in full beside it, or None when none could be made."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    earlier = kept_aside_copies(path)
    if earlier:
        try:
            with open(earlier[0], "rb") as f:
                if f.read() == data:
                    return earlier[0]
        except OSError:
            pass
    base = path + ".unreadable-" + time.strftime("%Y%m%d%H%M")
    candidate, n = base, 2
    while os.path.lexists(candidate):
        if n > 1000:
            return None
        candidate, n = "%s-%d" % (base, n), n + 1
    try:
        write_atomically(candidate, data)
    except OSError:
        return None
    return candidate


# The copies of damaged files kept aside while answering the current request; its answer (result
# or error) names the last as "kept_aside" so that the program can tell the user.
KEPT_ASIDE = []


def with_kept_aside(event):
    if KEPT_ASIDE:
        event["kept_aside"] = KEPT_ASIDE[-1]
    return event


def save_people(people, damaged):
    path = bindings_path()
    if damaged and os.path.isfile(path):
        copy = keep_unreadable_aside(path)
        if copy is None and not kept_aside_copies(path):
            raise Refused("the people could not be saved: %s could not be read in full and could not be kept "
                          "aside, so it was left as it is" % path)
        if copy:
            log("engine: %s could not be read in full; a copy was kept as %s and the people that could be "
                "read were saved" % (path, copy))
            KEPT_ASIDE.append(copy)
    wire = {name: hashes for name, hashes in people}
    try:
        write_atomically(path, json.dumps(wire, ensure_ascii=False, sort_keys=True,
                                          separators=(",", ":")).encode("utf-8"))
    except OSError as error:
        raise Refused("the people could not be saved: %s" % (error.strerror or error))


def person_record(name, hashes):
    record = {"name": name, "faces": len(hashes)}
    for face in hashes:
        if usable_hash(face) and os.path.exists(thumbnail_path(face)):
            record["representative"] = face
            break
    if "representative" not in record and hashes:
        record["representative"] = hashes[0]
    return record


def bind_faces(name, hashes):
    trimmed = trimmed_name(name)
    if not trimmed or not hashes:
        raise Refused(NO_NAME)
    people, damaged = load_people()
    own = person_entry(people, trimmed)
    added = 0
    for face in hashes:
        if face and face not in own:
            own.append(face)
            added += 1
    save_people(people, damaged)
    return added


def forget_person(name):
    trimmed = trimmed_name(name)
    if not trimmed:
        raise Refused(NO_NAME)
    people, damaged = load_people()
    kept = [(key, hashes) for key, hashes in people if not names_match(key, trimmed)]
    removed = sum(len(hashes) for key, hashes in people if names_match(key, trimmed))
    if len(kept) == len(people):
        return 0
    save_people(kept, damaged)
    return removed


def choose_representative(name, face):
    trimmed = trimmed_name(name)
    if not trimmed or not isinstance(face, str) or not face:
        raise Refused(NO_NAME)
    if not usable_hash(face) or not os.path.exists(thumbnail_path(face)):
        raise Refused("face %s has no thumbnail on disk" % face)
    people, damaged = load_people()
    own = person_entry(people, trimmed)
    if face in own:
        own.remove(face)
    own.insert(0, face)
    save_people(people, damaged)
    return face


def similar_faces(name):
    """Stored faces most like the person's, best first: at most 48, the person's own left out."""
    import numpy

    trimmed = trimmed_name(name)
    space = face_space()
    if not trimmed or space is None:
        return []
    own = find_person(load_people()[0], trimmed)
    if own is None:
        return []
    width = space[1]
    mine = [v for v in (load_face_vector(face, width) for face in sorted(set(own))) if v is not None]
    if not mine:
        return []
    faces, rows = [], []
    for face in stored_face_hashes():
        vector = load_face_vector(face, width)
        if vector is not None:
            faces.append(face)
            rows.append(vector)
    if not rows:
        return []
    scores = (numpy.array(rows, dtype=numpy.float64) @ numpy.array(mine, dtype=numpy.float64).T).max(axis=1)
    order = numpy.argsort(-scores, kind="stable")[:FACE_LIMIT]
    return [faces[i] for i in order if faces[i] not in own]


def match_people(vectors, width, threshold):
    """Person → best cosine between the vectors and the person's faces, for those reaching the threshold."""
    result = {}
    for name, hashes in load_people()[0]:
        best = -1.0
        for face in hashes:
            stored = load_face_vector(face, width)
            if stored is None:
                continue
            for vector in vectors:
                best = max(best, sum(float(a) * b for a, b in zip(vector, stored)))
        if best >= threshold:
            result[name] = best
    return result


def keep_largest_face(found, table):
    for face, vector, area in found:
        if face in table and table[face][0] >= area:
            continue
        table[face] = (area, vector)


def cluster_faces(table, threshold):
    """The pictures of the at most five largest groups of faces alike from the threshold on."""
    import numpy

    entries = sorted(table.items())
    entries.sort(key=lambda e: -e[1][0])  # stable: hash order among equal areas
    clusters = []  # [centroid, count, picture, area]
    for face, (area, vector) in entries:
        best, best_score = -1, 0.0
        for i, cluster in enumerate(clusters):
            score = float(numpy.dot(cluster[0].astype(numpy.float64), vector.astype(numpy.float64)))
            if score >= threshold and (best < 0 or score > best_score):
                best, best_score = i, score
        if best < 0:
            clusters.append([vector.copy(), 1, face, area])
            continue
        cluster = clusters[best]
        cluster[0] = (cluster[0] * numpy.float32(cluster[1]) + vector) / numpy.float32(cluster[1] + 1)
        cluster[1] += 1
        if area > cluster[3]:
            cluster[2], cluster[3] = face, area
    clusters.sort(key=lambda c: -c[3])
    return [c[2] for c in clusters[:5]]


# ---- finding faces


def lround(value):
    return int(math.floor(value + 0.5)) if value >= 0 else -int(math.floor(-value + 0.5))


def smooth_scaled(image, width, height):
    from PIL import Image

    if image.size == (width, height):
        return image
    shrinking = width <= image.width and height <= image.height
    return image.resize((width, height), Image.BOX if shrinking else Image.BILINEAR)


def limited_for_faces(image):
    """Photos larger than the limit on a side scaled down, the aspect kept."""
    w, h = image.size
    if w <= FACE_IMAGE_LIMIT and h <= FACE_IMAGE_LIMIT:
        return image
    width = FACE_IMAGE_LIMIT * w // h
    if width <= FACE_IMAGE_LIMIT:
        return smooth_scaled(image, max(1, width), FACE_IMAGE_LIMIT)
    return smooth_scaled(image, FACE_IMAGE_LIMIT, max(1, FACE_IMAGE_LIMIT * h // w))


def read_picture(path):
    from PIL import Image, ImageOps

    Image.MAX_IMAGE_PIXELS = 1 << 27  # decoding stops where a camera photo never reaches
    try:
        with Image.open(path) as opened:
            image = ImageOps.exif_transpose(opened)
            image.load()
            return image.convert("RGB")
    except Exception:  # PIL raises many kinds for files that are not pictures
        raise Refused("could not read the image at %s" % path)


def decode_anchors(scores, boxes, stride, per_cell, side, scale, out):
    """BlazeFace candidates of one stride whose score reaches the minimum, in image pixels."""
    grid = side // stride
    anchors = grid * grid * per_cell
    if grid < 1 or len(scores) < anchors or len(boxes) < anchors * 16:
        return
    floor = math.log(FACE_MIN_SCORE / (1 - FACE_MIN_SCORE))
    for i in range(anchors):
        logit = float(scores[i])
        if not math.isfinite(logit) or logit < floor:
            continue
        r = [float(v) for v in boxes[i * 16:(i + 1) * 16]]
        if not all(math.isfinite(v) for v in r):
            continue
        cell = i // per_cell
        ax, ay = (cell % grid + 0.5) * stride, (cell // grid + 0.5) * stride
        width, height = r[2] / scale, r[3] / scale
        cx, cy = (ax + r[0]) / scale, (ay + r[1]) / scale
        out.append({"x": cx - 0.5 * width, "y": cy - 0.5 * height, "w": width, "h": height,
                    "points": [((ax + r[4 + 2 * k]) / scale, (ay + r[5 + 2 * k]) / scale) for k in range(6)],
                    "score": 1.0 / (1.0 + math.exp(-logit))})


def decode_blazeface(scores16, scores32, boxes16, boxes32, side, scale):
    """The candidates of one detector run; none for a scale that is not a positive number."""
    out = []
    if not scale > 0 or not math.isfinite(scale):
        return out
    decode_anchors(scores16, boxes16, 16, 2, side, scale, out)
    decode_anchors(scores32, boxes32, 32, 6, side, scale, out)
    return out


def whole_pixels(face):
    x, y, w, h = face["x"], face["y"], face["w"], face["h"]
    for v in (x, y, w, h, x + w, y + h):
        if not math.isfinite(v) or v <= INT_LOW or v >= INT_HIGH:
            return False
    return w > 0 and h > 0


def overlap(a, b):
    ax, ay, aw, ah = int(a["x"]), int(a["y"]), int(a["w"]), int(a["h"])
    bx, by, bw, bh = int(b["x"]), int(b["y"]), int(b["w"]), int(b["h"])
    iw = max(0, min(ax + aw, bx + bw) - max(ax, bx))
    ih = max(0, min(ay + ah, by + bh) - max(ay, by))
    union = aw * ah + bw * bh - iw * ih
    return iw * ih / union if union > 0 else 0.0


def suppress_overlaps(candidates):
    rest = [f for f in candidates if whole_pixels(f) and math.isfinite(f["score"])]
    rest.sort(key=lambda f: -f["score"])
    kept = []
    while rest:
        kept.append(rest[0])
        rest = [f for f in rest[1:] if not overlap(rest[0], f) > FACE_OVERLAP]
    return kept


def face_template(side):
    k, margin = side / 112.0 * 0.8, side * 0.1
    return [(x * k + margin, y * k + margin) for x, y in FACE_TEMPLATE]


def alignment_transform(source, target):
    """The least-squares similarity carrying the points onto the target as (m11, m12, m21, m22, dx, dy)."""
    n = len(source)
    if n < 2 or len(target) != n:
        return None
    msx, msy = sum(p[0] for p in source) / n, sum(p[1] for p in source) / n
    mdx, mdy = sum(p[0] for p in target) / n, sum(p[1] for p in target) / n
    m11 = m12 = m21 = m22 = var = 0.0
    for (sx, sy), (dx, dy) in zip(source, target):
        sx, sy, dx, dy = sx - msx, sy - msy, dx - mdx, dy - mdy
        m11 += sx * dx
        m12 += sy * dx
        m21 += sx * dy
        m22 += sy * dy
        var += sx * sx + sy * sy
    m11, m12, m21, m22, var = m11 / n, m12 / n, m21 / n, m22 / n, var / n
    if not var > 0 or not math.isfinite(var):
        return None
    p, q, r = m11 * m11 + m21 * m21, m11 * m12 + m21 * m22, m12 * m12 + m22 * m22
    t = p + r
    disc = max(0.0, t * t / 4 - (p * r - q * q))
    l1, l2 = t / 2 + math.sqrt(disc), t / 2 - math.sqrt(disc)
    vx, vy = q, l1 - p
    if abs(q) < 1e-12 and abs(l1 - p) < 1e-12:
        vx, vy = 1.0, 0.0
    else:
        length = math.hypot(vx, vy)
        vx, vy = vx / length, vy / length
    s1 = math.sqrt(max(0.0, l1))
    ux, uy = (m11 * vx + m12 * vy) / max(1e-12, s1), (m21 * vx + m22 * vy) / max(1e-12, s1)
    length = math.hypot(ux, uy)
    if length > 1e-12:
        ux, uy = ux / length, uy / length
    k = (s1 + math.sqrt(max(0.0, l2))) / var
    if not k > 1e-12 or not math.isfinite(k):
        return None
    c1x, c1y = k * (vx * ux - vy * -uy), k * (vx * uy - vy * ux)
    c2x, c2y = k * (vy * ux + vx * -uy), k * (vy * uy + vx * ux)
    tx, ty = mdx - (c1x * msx + c2x * msy), mdy - (c1y * msx + c2y * msy)
    det = c1x * c2y - c1y * c2x
    if not math.isfinite(det) or abs(det) <= 1e-12:
        return None
    return c1x, c1y, c2x, c2y, tx, ty


def align_face(pixels, points, side):
    """(the crop as RGB rows, its blue, green and red bytes) or None; outside the image is black."""
    import numpy

    height, width = pixels.shape[:2]
    if len(points) < 4 or side < 1 or width < 1 or height < 1:
        return None
    transform = alignment_transform(points[:4], face_template(side))
    if transform is None:
        return None
    m11, m12, m21, m22, dx, dy = transform
    det = m11 * m22 - m12 * m21
    i11, i12, i21, i22 = m22 / det, -m12 / det, -m21 / det, m11 / det
    idx, idy = (m21 * dy - m22 * dx) / det, (m12 * dx - m11 * dy) / det
    rows, columns = numpy.mgrid[0:side, 0:side].astype(numpy.float64)
    sx = i11 * columns + i21 * rows + idx
    sy = i12 * columns + i22 * rows + idy
    with numpy.errstate(invalid="ignore"):
        fx0, fy0 = numpy.floor(sx), numpy.floor(sy)
        valid = numpy.isfinite(fx0) & numpy.isfinite(fy0) & (numpy.abs(fx0) < 1e9) & (numpy.abs(fy0) < 1e9)
    fx0, fy0 = numpy.where(valid, fx0, 0.0), numpy.where(valid, fy0, 0.0)
    fx, fy = (sx - fx0)[..., None], (sy - fy0)[..., None]
    x0, y0 = fx0.astype(numpy.int64), fy0.astype(numpy.int64)
    source = pixels.astype(numpy.float64)

    def at(x, y):
        inside = (x >= 0) & (y >= 0) & (x < width) & (y < height)
        values = source[numpy.clip(y, 0, height - 1), numpy.clip(x, 0, width - 1)]
        return numpy.where(inside[..., None], values, 0.0)

    top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx
    bottom = at(x0 + 1, y0 + 1) * fx + at(x0, y0 + 1) * (1 - fx)
    value = numpy.clip(numpy.floor(bottom * fy + top * (1 - fy) + 0.5), 0, 255)
    crop = numpy.where(valid[..., None], value, 0.0).astype(numpy.uint8)
    return crop, numpy.ascontiguousarray(crop[..., ::-1]).tobytes()


class FaceModels:
    """The faces pack's detector and embedder, loaded once."""

    def __init__(self, torch):
        if not os.path.isdir(FACE_DETECTOR) or not os.path.isdir(FACE_EMBEDDER):
            raise Refused("the face models are not installed (looked for %s)" % FACE_DETECTOR)
        self.torch = torch
        try:
            with open(os.path.join(FACE_DETECTOR, "model.json")) as f:
                info = json.load(f)
        except (OSError, ValueError):
            info = None
        if not isinstance(info, dict) or not info.get("inputs"):
            raise Refused("the face detector at %s has no image input" % FACE_DETECTOR)
        self.side = face_input_side(info, 32, 4096)
        if not self.side:
            raise Refused("the face detector takes %s images; square colour images are needed" % FACE_DETECTOR)
        outputs = [o.get("name") if isinstance(o, dict) else None for o in info.get("outputs") or []]
        for i, name in enumerate(("scores16", "scores32", "boxes16", "boxes32")):
            if i >= len(outputs) or outputs[i] != name:
                raise Refused("the face detector does not produce %s — it is not the faces pack's BlazeFace" % name)
        self.detector = self._load(FACE_DETECTOR, "the face detector")
        space = face_space()
        if space is None:
            raise Refused("the face recognition model at %s has no image input or no vector output" % FACE_EMBEDDER)
        self.crop_side, self.width, self.threshold = space
        self.embedder = self._load(FACE_EMBEDDER, "the face recognition model")

    def _load(self, folder, what):
        try:
            model = self.torch.jit.load(os.path.join(folder, "model.pt"), map_location="cpu")
        except Exception as error:  # a missing or damaged file
            raise Refused("%s could not be loaded: %s" % (what, str(error).splitlines()[0] if str(error) else error))
        model.eval()
        return model

    def detect(self, image):
        """The faces of a picture, strongest first."""
        import numpy

        torch = self.torch
        w0, h0 = image.size
        if w0 < 1 or h0 < 1:
            return []
        side = self.side
        scale = side / max(w0, h0)
        w = min(max(lround(w0 * scale), 1), side)
        h = min(max(lround(h0 * scale), 1), side)
        small = numpy.asarray(smooth_scaled(image, w, h), dtype=numpy.float32) / numpy.float32(127.5) \
            - numpy.float32(1)
        tensor = torch.full((1, 3, side, side), -1.0)  # the padding is black
        tensor[0, :, :h, :w] = torch.from_numpy(numpy.ascontiguousarray(small.transpose(2, 0, 1)))
        seen = (w / w0 + h / h0) / 2
        with torch.no_grad():
            outputs = self.detector(tensor)
        if not isinstance(outputs, (tuple, list)) or len(outputs) < 4:
            raise Refused("the face detector gave %d outputs instead of 4"
                          % (len(outputs) if isinstance(outputs, (tuple, list)) else 1))
        flat = [o.reshape(-1).double().numpy() for o in outputs[:4]]
        return suppress_overlaps(decode_blazeface(*flat, side, seen))

    def embed(self, crop):
        import numpy

        torch = self.torch
        tensor = torch.from_numpy(numpy.ascontiguousarray(crop.transpose(2, 0, 1))).float().unsqueeze(0)
        with torch.no_grad():
            out = self.embedder(tensor)
        if isinstance(out, (tuple, list)):
            out = out[0]
        values = out.reshape(-1).double().numpy()
        if len(values) != self.width:
            raise Refused("the face recognition model gave %d numbers for 1 faces of %d" % (len(values), self.width))
        norm = math.sqrt(float(numpy.dot(values, values)))
        return (values / norm if norm > 0 else values).astype(numpy.float32)

    def faces_in_picture(self, image, cancel):
        """(hash, vector, area) of every face of the picture; their files are stored."""
        import io

        import numpy
        from PIL import Image

        image = limited_for_faces(image)
        found = []
        faces = self.detect(image)
        pixels = numpy.asarray(image)
        for face in faces:
            if cancel.is_set():
                raise Cancelled()
            aligned = align_face(pixels, face["points"], self.crop_side)
            if aligned is None:
                continue
            crop, bgr = aligned
            vector = self.embed(crop)
            face_id = face_hash(bgr)
            write_atomically(vector_path(face_id), struct.pack("<%df" % len(vector), *vector.tolist()))
            jpeg = io.BytesIO()
            Image.fromarray(crop).save(jpeg, "JPEG", quality=82)
            write_atomically(thumbnail_path(face_id), jpeg.getvalue())
            found.append((face_id, vector, face["w"] * face["h"]))
        return found

    def faces_in_video(self, path, cancel, progress):
        """The largest sighting of every face of the video, from at most 40 of its sampled frames."""
        try:
            duration, width, height = probe(path)
        except Refused:
            raise Refused("could not read video: " + os.path.basename(path))
        times = thin_times(sample_times(duration, sample_step(duration)), FRAMES_SAMPLED)
        examined = times[::max(1, math.ceil(len(times) / FRAMES_EXAMINED))]
        w, h = frame_size(width, height)
        from PIL import Image

        table, decoded = {}, 0
        for k, at in enumerate(examined):
            if cancel.is_set():
                raise Cancelled()
            progress("%d/%d" % (k + 1, len(examined)))
            pixels = decode_frame(path, at, w, h)
            if pixels is None:
                continue
            decoded += 1
            keep_largest_face(self.faces_in_picture(Image.frombytes("RGB", (w, h), pixels), cancel), table)
            if len(table) >= FACE_LIMIT:
                break
        if not decoded:
            raise Refused("no frames could be decoded: " + os.path.basename(path))
        return table


# ------------------------------------------------------------------ commands


class Engine:
    def __init__(self, source):
        self.source = source
        self.classifier = None
        self.embedder = None
        self.faces = None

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
        hashes = [frame_hash(pixels, w, h) for _, pixels, w, h in frames]
        # The frames' vectors go to the shared cache, so that suggestions, look-alikes and training
        # find this analysis as they find the built-in engine's.
        if os.path.isdir(VISION_MODEL):
            try:
                self.vision(rid).cached_vectors(frames, hashes, self.source.cancel)
            except Refused as refusal:
                log("engine: no frame vectors for %s: %s" % (os.path.basename(path), refusal))
        rounded = [round(s, 4) for s in scores]
        top = max(rounded)
        return {
            "type": "result", "id": rid, "video_path": path, "nsfw_score": top,
            "classification": "nsfw" if top >= THRESHOLD else "safe",
            "frames_analyzed": len(scores), "frames_above_threshold": sum(1 for s in scores if s >= THRESHOLD),
            "dominant_label": None,
            "frames": [{"at": frames[i][0], "score": rounded[i], "hash": hashes[i]} for i in range(len(scores))],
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
        embedder = self.vision(rid)
        frames, _ = sample_frames(path, self.source.cancel)
        hashes = [frame_hash(pixels, w, h) for _, pixels, w, h in frames]
        vectors = embedder.cached_vectors(frames, hashes, self.source.cancel)
        namespace = cache_namespace()
        heads, _ = load_heads()
        library = request.get("libraryTags")
        examples = [(tag, hashes_of(library[tag])) for tag in sorted(library)] if isinstance(library, dict) else []
        people, found = {}, 0
        if request.get("faces") is True and vectors:
            people, found = self.people_in_frames(rid, frames)
        ideas = suggest(vectors, heads, request.get("orientation") is True, examples, namespace, people)
        return {"type": "result", "id": rid, "suggestions": ideas, "model": EMBEDDING_MODEL_ID,
                "frames_seen": len(vectors), "faces_detected": found, "faces": sorted(people)}

    def vision(self, rid):
        if self.embedder is None:
            import torch

            emit({"type": "status", "id": rid, "stage": "loading", "detail": "the vision model"})
            self.embedder = Embedder(torch)
        return self.embedder

    def people_in_frames(self, rid, frames):
        """The profile's people whose faces are in the frames (name → best similarity from the pack's
        threshold on) and how many faces were found; nothing when the faces pack is not installed."""
        from PIL import Image

        if not os.path.isdir(FACE_DETECTOR) or not os.path.isdir(FACE_EMBEDDER):
            return {}, 0
        try:
            models = self.face_models(rid)
            found, seen = [], set()
            for _, pixels, w, h in frames[::max(1, math.ceil(len(frames) / FRAMES_EXAMINED))]:
                for face in models.faces_in_picture(Image.frombytes("RGB", (w, h), pixels), self.source.cancel):
                    if face[0] not in seen:
                        seen.add(face[0])
                        found.append(face)
                if len(found) >= FACE_LIMIT:
                    break
            if not found or not os.environ.get("BRC_PROFILE"):
                return {}, len(found)
            return match_people([face[1] for face in found], models.width, models.threshold), len(found)
        except Refused as refusal:
            log("engine: no faces for the suggestions: %s" % refusal)
            return {}, 0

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

    def face_models(self, rid):
        if self.faces is None:
            import torch

            emit({"type": "status", "id": rid, "stage": "loading", "detail": "the face models"})
            self.faces = FaceModels(torch)
        return self.faces

    def detect_faces(self, rid, request):
        """At most five faces of a picture or a video, one per person, the largest first."""
        path = request.get("path")
        if not isinstance(path, str) or not os.path.isfile(path):
            raise Refused("there is no file at %s" % path)
        models = self.face_models(rid)
        cancel = self.source.cancel
        table = {}
        if os.path.splitext(path)[1][1:].lower() in IMAGE_EXTENSIONS:
            keep_largest_face(models.faces_in_picture(read_picture(path), cancel), table)
        else:
            table = models.faces_in_video(
                path, cancel, lambda done: emit({"type": "status", "id": rid, "stage": "faces", "detail": done}))
        return {"type": "result", "id": rid, "faces": cluster_faces(table, models.threshold)}

    def set_photo(self, rid, request):
        """The largest face of the picture becomes the person's picture; no "photo" when it has none."""
        name = trimmed_name(request.get("name"))
        path = request.get("path")
        if not name:
            raise Refused(NO_NAME)
        if not isinstance(path, str) or not os.path.isfile(path):
            raise Refused("there is no file at %s" % path)
        if os.path.splitext(path)[1][1:].lower() not in IMAGE_EXTENSIONS:
            raise Refused("%s is not an image" % path)
        bindings_path()  # no profile: nothing is looked for
        image = read_picture(path)
        found = self.face_models(rid).faces_in_picture(image, self.source.cancel)
        result = {"type": "result", "id": rid}
        if found:
            largest = found[0]
            for face in found:
                if face[2] > largest[2]:
                    largest = face
            result["photo"] = choose_representative(name, largest[0])
        return result

    def face_command(self, rid, cmd, request):
        name = request.get("name") if isinstance(request.get("name"), str) else ""
        result = {"type": "result", "id": rid}
        if cmd == "face_people":
            people = [person_record(n, h) for n, h in load_people()[0]]
            people.sort(key=lambda p: p["name"].casefold())
            result["people"] = people
        elif cmd == "name_cluster":
            hashes = request.get("hashes") if isinstance(request.get("hashes"), list) else []
            result["added"] = bind_faces(name, [h for h in hashes if isinstance(h, str)])
        elif cmd == "similar_faces":
            bindings_path()
            result["faces"] = similar_faces(name)
        elif cmd == "set_representative":
            result["hash"] = choose_representative(name, request.get("hash"))
        elif cmd == "forget_person":
            result["removed"] = forget_person(name)
        return result

    def handle(self, request):
        rid = request.get("id")
        cmd = request.get("cmd")
        self.source.cancel.clear()
        del KEPT_ASIDE[:]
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
            elif cmd == "detect_faces":
                emit(self.detect_faces(rid, request))
            elif cmd == "set_photo":
                emit(with_kept_aside(self.set_photo(rid, request)))
            elif cmd in ("face_people", "name_cluster", "similar_faces", "set_representative", "forget_person"):
                emit(with_kept_aside(self.face_command(rid, cmd, request)))
            else:
                raise Refused("the Python engine cannot do “%s” yet" % cmd)
            emit({"type": "done", "id": rid, "ok": True})
        except Cancelled:
            emit({"type": "done", "id": rid, "ok": False, "reason": "cancelled"})
        except Refused as refusal:
            emit(with_kept_aside({"type": "error", "id": rid, "message": str(refusal)}))
            emit({"type": "done", "id": rid, "ok": False})
        except Exception as error:  # an engine that fails a request keeps serving the next
            log("engine: %s failed: %r" % (cmd, error))
            emit(with_kept_aside({"type": "error", "id": rid, "message": "the engine failed: %s" % error}))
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
