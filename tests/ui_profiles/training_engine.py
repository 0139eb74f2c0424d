#!/usr/bin/env python3
"""A stand-in for the analysis engine in the training tests: it writes every request it reads to
the file TRAINING_LOG (one JSON line each) and answers "train" and "train_nsfw" with the reply
stored under the command in the JSON file TRAINING_REPLIES (read at each request) (a reply with "message" is refused
with that text); anything else is done."""
import json
import os
import sys

log = open(os.environ["TRAINING_LOG"], "a")


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


for line in sys.stdin:
    req = json.loads(line)
    log.write(json.dumps(req) + "\n")
    log.flush()
    with open(os.environ["TRAINING_REPLIES"]) as f:
        reply = json.load(f).get(req.get("cmd"))
    rid = req.get("id")
    if reply and "message" in reply:
        emit({"type": "error", "id": rid, "message": reply["message"]})
        emit({"type": "done", "id": rid, "ok": False})
        continue
    if reply is not None:
        emit(dict(reply, type="result", id=rid))
    emit({"type": "done", "id": rid, "ok": True})
