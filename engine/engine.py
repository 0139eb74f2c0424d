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
engine samples them.
"""

import json
import math
import os
import queue
import subprocess
import sys
import threading

SUPPORT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NSFW_MODEL = os.path.join(SUPPORT, "tags", "falconsai.mlmodelc")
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
                    image = torch.frombuffer(bytearray(pixels), dtype=torch.uint8).reshape(h, w, 3)
                    image = image.permute(2, 0, 1).unsqueeze(0).float() / 255.0
                    image = torch.nn.functional.interpolate(
                        image, size=(self.side, self.side), mode="bilinear", align_corners=True)
                    batch.append(image)
                out = self.model(torch.cat(batch))
                if isinstance(out, (tuple, list)):
                    out = out[0]
                for row in out:
                    results.append(float(sum(row[i] for i in self.nsfw)))
        return results


# ------------------------------------------------------------------ commands


class Engine:
    def __init__(self, source):
        self.source = source
        self.classifier = None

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

    def handle(self, request):
        rid = request.get("id")
        cmd = request.get("cmd")
        self.source.cancel.clear()
        try:
            if cmd == "ensure_model":
                self.ensure_model(rid)
            elif cmd == "analyse":
                emit(self.analyse(rid, request))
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
