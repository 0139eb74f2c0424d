#!/usr/bin/env python3
"""A stand-in for the analysis engine that the tests drive line by line.

Commands:
  ensure_model      a status, then done; STUB_ENSURE=hang never answers, =die exits, =fail refuses
  analyse           a result for an existing file named like a clip ("hang", "slow", "die", "bad"
                    and "junk" in the file name change that); an error for a missing file; first
                    copies the file STUB_SNAPSHOT names ("from|to"), to show what was on disk
                    while the video was read
  script            writes "out" (list of raw texts, one write each, flushed) and "err" to stderr,
                    then exits with "exit" when given
  env               a result carrying the engine's environment
  any other         the reply stored under the command in the JSON file STUB_REPLIES (after "_seconds"
                    in it), else done ok
"""
import json
import os
import select
import shutil
import sys
import time


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def result_for(path, rid):
    frames = [{"at": 1.0, "score": 0.2, "hash": "h1"}, {"at": 2.0, "score": 0.8}, {"at": 3.0, "score": 0.5}]
    result = {
        "type": "result", "id": rid, "video_path": path, "nsfw_score": 0.6, "classification": "nsfw",
        "frames_analyzed": 3, "frames_above_threshold": 1, "dominant_label": None, "frames": frames,
        "provenance": {
            "embedding_model": "mobilenetv2-embedding-v1", "classifier_model": "stub-classifier",
            "classifier_version": "1", "sampling_strategy": "uniform", "aggregation_strategy": "max-prob-v1",
            "sample_interval_s": 1, "embedding_dim": 1280, "threshold": 0.5,
        },
    }
    return result


PENDING = bytearray()


def next_line(timeout=None):
    """The next line of stdin (bytes), None when none came within the timeout; exits at its end."""
    end = None if timeout is None else time.time() + timeout
    while b"\n" not in PENDING:
        left = None if end is None else max(0.0, end - time.time())
        ready, _, _ = select.select([0], [], [], left)
        if not ready:
            return None
        chunk = os.read(0, 65536)
        if not chunk:
            sys.exit(0)
        PENDING.extend(chunk)
    line, _, rest = bytes(PENDING).partition(b"\n")
    PENDING[:] = rest
    return line


def wait_for_cancel(seconds):
    """Reads stdin while 'working'; True when a cancel line arrived."""
    end = time.time() + seconds
    while time.time() < end:
        line = next_line(max(0.0, end - time.time()))
        if line is None:
            return False
        try:
            if json.loads(line).get("cmd") == "cancel":
                return True
        except ValueError:
            pass
    return False


def main():
    replies = {}
    if os.environ.get("STUB_REPLIES"):
        with open(os.environ["STUB_REPLIES"]) as f:
            replies = json.load(f)
    sys.stderr.write("stub engine ready\n")
    sys.stderr.flush()
    while True:
        req = json.loads(next_line())
        rid, cmd = req.get("id"), req.get("cmd")
        if cmd == "cancel":
            continue
        if cmd == "ensure_model":
            mode = os.environ.get("STUB_ENSURE", "")
            emit({"type": "status", "id": rid, "stage": "loading", "detail": "stub model"})
            if mode == "hang":
                if wait_for_cancel(3600):
                    emit({"type": "done", "id": rid, "ok": False, "reason": "cancelled"})
                continue
            if mode == "die":
                sys.exit(3)
            if mode == "fail":
                emit({"type": "error", "id": rid, "message": "the stub has no model"})
                emit({"type": "done", "id": rid, "ok": False})
                continue
            emit({"type": "done", "id": rid, "ok": True})
        elif cmd == "analyse":
            path = req.get("path", "")
            name = os.path.basename(path)
            if os.environ.get("STUB_SNAPSHOT"):
                source, _, target = os.environ["STUB_SNAPSHOT"].partition("|")
                shutil.copyfile(source, target)
            if not os.path.exists(path):
                emit({"type": "error", "id": rid, "message": "cannot open " + path})
                emit({"type": "done", "id": rid, "ok": False})
                continue
            if "hang" in name:
                continue
            if "die" in name:
                sys.exit(4)
            if "slow" in name:
                if wait_for_cancel(float(os.environ.get("STUB_SLOW_SECONDS", "3600"))):
                    emit({"type": "done", "id": rid, "ok": False, "reason": "cancelled"})
                    continue
            if "touch" in name:
                with open(path, "ab") as f:
                    f.write(b"more")
            result = result_for(path, rid)
            if "bad" in name:
                del result["provenance"]
            if "junk" in name:
                sys.stdout.write("not json\n{\"type\":\"result\",\"id\":\"x\"}\n\n")
            text = json.dumps(result) + "\n"
            if "split" in name:
                half = len(text) // 2
                sys.stdout.write(text[:half])
                sys.stdout.flush()
                time.sleep(0.05)
                sys.stdout.write(text[half:])
            else:
                sys.stdout.write(text)
            emit({"type": "done", "id": rid, "ok": True})
        elif cmd == "script":
            for text in req.get("err", []):
                sys.stderr.write(text)
                sys.stderr.flush()
            for text in req.get("out", []):
                sys.stdout.write(text.replace("{id}", str(rid)))
                sys.stdout.flush()
                time.sleep(0.02)
            if "exit" in req:
                sys.exit(req["exit"])
        elif cmd == "env":
            emit({"type": "result", "id": rid, "profile": os.environ.get("BRC_PROFILE"),
                  "hf": os.environ.get("HF_HOME"), "unbuffered": os.environ.get("PYTHONUNBUFFERED"),
                  "pid": os.getpid()})
            emit({"type": "done", "id": rid, "ok": True})
        else:
            reply = replies.get(cmd)
            if reply is not None:
                reply = dict(reply)
                time.sleep(reply.pop("_seconds", 0))
                reply.update({"type": "result", "id": rid})
                emit(reply)
            emit({"type": "done", "id": rid, "ok": True})


main()
