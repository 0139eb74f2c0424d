#!/usr/bin/python3
"""What look-alikes find for a tag made of several different pictures, and how far the tag's
videos spread around their mean, for the packs' image embedder.

    /usr/bin/python3 scripts/packs/measure_mixed_tags.py build/packs [vector folder]

The clips are those of picture_clips.py. A tag is made of m different pictures (m = 1 … 4, 60
seeded draws each): of each picture, the clips as it is and darker are tagged, and its other ten
edited copies are to be found among every clip of the library, as LookAlikes.find scores them at
the embedder's cut-off ("lookAlikes"."cutoff" of its model.json). A tag's spread is 1 minus the
length of the mean of its videos' unit vectors: 0 when they are all alike, larger the more they
differ. Prints, for each m, the spread and the share of copies found, and then the same by spread
band, which is what the look-alike panel's limit ("lookAlikes"."spreadLimit") is read from.
"""

import json
import os
import random
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_clips import EDITS, PICTURES, frame_vectors  # noqa: E402

TAGGED = [EDITS.index("as is"), EDITS.index("darker")]
DRAWS = 60


def unit(vector):
    return vector / vector.norm()


def main():
    packs = sys.argv[1]
    keep = sys.argv[2] if len(sys.argv) > 2 else os.path.join(packs, "calibration")
    with open(os.path.join(packs, "models", "embedder", "model.json")) as f:
        cutoff = json.load(f)["lookAlikes"]["cutoff"]
    frames = frame_vectors(packs, keep)
    names = [name for name, _ in PICTURES]
    # A video's vector: the unit mean of its frames.
    videos = {name: [unit(torch.stack(clip).mean(0)) for clip in frames[name]] for name in names}
    library = [v for name in names for v in videos[name]]
    baseline = unit(torch.stack(library).mean(0))
    rng = random.Random(53)
    rows = []
    for m in range(1, 5):
        for _ in range(DRAWS):
            group = rng.sample(names, m)
            tagged = [videos[name][i] for name in group for i in TAGGED]
            mean = torch.stack(tagged).mean(0)
            spread = 1 - float(mean.norm())
            direction = unit(mean) - baseline
            wanted = [v for name in group for i, v in enumerate(videos[name]) if i not in TAGGED]
            others = [v for name in names if name not in group for v in videos[name]]
            found = sum(1 for v in wanted if float(direction @ v) >= cutoff)
            wrong = sum(1 for v in others if float(direction @ v) >= cutoff)
            rows.append((m, spread, found, len(wanted), wrong))
    report = {"cutoff": cutoff, "by pictures": {}, "by spread": {}}
    for m in range(1, 5):
        part = [r for r in rows if r[0] == m]
        spreads = sorted(r[1] for r in part)
        report["by pictures"][m] = {
            "spread median": round(spreads[len(spreads) // 2], 3),
            "spread range": [round(spreads[0], 3), round(spreads[-1], 3)],
            "copies found": "%d of %d" % (sum(r[2] for r in part), sum(r[3] for r in part)),
            "other videos listed per tag": round(sum(r[4] for r in part) / len(part), 1),
        }
    bands = [0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 1]
    for low, high in zip(bands, bands[1:]):
        part = [r for r in rows if low <= r[1] < high]
        if part:
            report["by spread"]["%.2f-%.2f" % (low, high)] = {
                "tags": len(part),
                "copies found": "%d of %d" % (sum(r[2] for r in part), sum(r[3] for r in part)),
                "share": round(sum(r[2] for r in part) / sum(r[3] for r in part), 3),
            }
    json.dump(report, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
