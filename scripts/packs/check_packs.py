#!/usr/bin/python3
"""Checks built model packs against the golden outputs of the original runtime, in python.

    /usr/bin/python3 scripts/packs/check_packs.py build/packs

Loads each converted model (OUT/models/<id>/model.pt) with python3-torch, runs the golden inputs
and compares with golden/golden.json (within 1e-4 of each value's size). Prints what it computed
as JSON, so that the C++ side can compare its own runs of the same files with python's.
"""

import json
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build_packs  # noqa: E402


def main():
    out = sys.argv[1]
    torch.set_num_threads(1)
    spec = build_packs.load_spec()
    with open(os.path.join(HERE, "golden", "golden.json")) as f:
        golden = json.load(f)
    computed = {}
    for model in spec["models"]:
        scripted = torch.jit.load(os.path.join(out, "models", model["id"], "model.pt"))
        try:
            build_packs.check_against_golden(model, scripted, golden)
        except build_packs.BuildError as error:
            print(f"check_packs: {error}", file=sys.stderr)
            return 1
        computed[model["id"]] = {}
        for kind in ("noise", "gradient"):
            with torch.no_grad():
                got = scripted(build_packs.golden_input(model, kind))
            got = got if isinstance(got, tuple) else (got,)
            computed[model["id"]][kind] = {
                o["name"]: {"head": [float(v) for v in t.reshape(-1)[:8]], "sum": float(t.double().sum())}
                for o, t in zip(model["outputs"], got)}
    json.dump(computed, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
