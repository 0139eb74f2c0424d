#!/usr/bin/python3
"""Chooses the frame bar of suggestions from the user's own tags for the packs' image embedder.

    /usr/bin/python3 scripts/packs/calibrate_prototypes.py build/packs [vector folder]

A tag the user gave to two or more videos suggests itself for a new video when enough of the
video's frames lean towards the tag: a frame's score is the dot product of its unit vector with
the unit mean of the tag's videos minus the unit mean of every frame of the library, and a frame
agrees when its score reaches the bar (two agreeing frames of four). The bar depends on the
embedder's vectors, so it is chosen for this one, on real pictures (picture_clips.py): every
picture is a tag, three of its clips are tagged (as is, the top-left crop, darker) and its nine
other edited copies are what the tag should be suggested for; every clip of another picture is
what it should not. A frame's score depends on the library it is measured against (a few
subjects leave every score small), so libraries of several sizes are drawn: 3, 5, 8 or 12
pictures, and all of a half. The pictures are split in two halves (every other one): the bar with
the best mean F1 over the first half's libraries is kept, and precision and recall are reported
on libraries of the second half, which played no part in the choice. Prints the result as JSON;
packs.json records it in the embedder's model.json ("tagPrototypes").
"""

import json
import os
import random
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from picture_clips import EDITS, PICTURES, frame_vectors  # noqa: E402

TAGGED = [EDITS.index("as is"), EDITS.index("crop top left"), EDITS.index("darker")]
REQUIRED = 2  # agreeing frames of a 4-frame video
PREVIOUS_BAR = 0.1
# A library holds 3, 5, 8 or 12 of the half's pictures (8 seeded draws each), or all of them.
LIBRARY_SIZES = (3, 5, 8, 12)
DRAWS = 8


def unit(vector):
    return vector / vector.norm()


def frame_scores(vectors, names):
    """(is a copy of the tag's picture, frame scores) of every untagged (tag, video) pair."""
    library = torch.stack([f for name in names for clip in vectors[name] for f in clip])
    baseline = unit(library.mean(0))
    rows = []
    for tag in names:
        means = [torch.stack(vectors[tag][i]).mean(0) for i in TAGGED]
        direction = unit(torch.stack(means).mean(0)) - baseline
        for name in names:
            for index, clip in enumerate(vectors[name]):
                if name == tag and index in TAGGED:
                    continue
                rows.append((name == tag, [float(direction @ f) for f in clip]))
    return rows


def rates(rows, bar):
    suggested = [same for same, scores in rows if sum(1 for s in scores if s >= bar) >= REQUIRED]
    found = sum(suggested)
    wanted = sum(1 for same, _ in rows if same)
    precision = found / len(suggested) if suggested else 1.0
    recall = found / wanted if wanted else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return precision, recall, f1, len(suggested) - found


def libraries(names, seed):
    """Libraries of several sizes drawn from the pictures: a new user's few subjects up to all."""
    rng = random.Random(seed)
    drawn = [rng.sample(names, size) for size in LIBRARY_SIZES for _ in range(DRAWS)]
    return drawn + [names]


def mean_f1(scored, bar):
    return sum(rates(rows, bar)[2] for rows in scored) / len(scored)


def main():
    keep = sys.argv[2] if len(sys.argv) > 2 else os.path.join(sys.argv[1], "calibration")
    vectors = frame_vectors(sys.argv[1], keep)
    names = [name for name, _ in PICTURES]
    calibration, held_out = names[0::2], names[1::2]
    chosen = [frame_scores(vectors, library) for library in libraries(calibration, 1)]
    candidates = sorted({round(s, 3) for rows in chosen for _, scores in rows for s in scores if s > 0})
    best = max(candidates, key=lambda c: (mean_f1(chosen, c), -c))
    tested_libraries = libraries(held_out, 2)
    tested = [frame_scores(vectors, library) for library in tested_libraries]
    report = {
        "bar": best,
        "calibration": {"pictures": len(calibration), "mean f1": round(mean_f1(chosen, best), 3)},
        "heldOut": {"pictures": len(held_out)},
    }
    for label, bar in (("bar", best), ("previous 0.1", PREVIOUS_BAR)):
        by_size = {}
        for library, rows in zip(tested_libraries, tested):
            by_size.setdefault(len(library), []).extend(rows)
        everything = [row for rows in tested for row in rows]
        precision, recall, _, wrong = rates(everything, bar)
        figures = {"precision": round(precision, 3), "recall": round(recall, 3),
                   "mean f1": round(mean_f1(tested, bar), 3), "by library size": {}}
        for size, rows in sorted(by_size.items()):
            p, r, _, _ = rates(rows, bar)
            figures["by library size"][size] = "precision %.3f, recall %.3f" % (p, r)
        report["heldOut"][label] = figures
    report["heldOut"]["found per edit, all pictures"] = found_by_edit(vectors, held_out, best)
    json.dump(report, sys.stdout, indent=1)
    print()
    return 0


def found_by_edit(vectors, names, bar):
    """How many of the held-out pictures' copies of each edit got their tag at the bar."""
    library = torch.stack([f for name in names for clip in vectors[name] for f in clip])
    baseline = unit(library.mean(0))
    found = {}
    for tag in names:
        means = [torch.stack(vectors[tag][i]).mean(0) for i in TAGGED]
        direction = unit(torch.stack(means).mean(0)) - baseline
        for index, clip in enumerate(vectors[tag]):
            if index in TAGGED:
                continue
            agreeing = sum(1 for f in clip if float(direction @ f) >= bar)
            found[EDITS[index]] = found.get(EDITS[index], 0) + (agreeing >= REQUIRED)
    return {edit: "%d of %d" % (count, len(names)) for edit, count in found.items()}


if __name__ == "__main__":
    sys.exit(main())
