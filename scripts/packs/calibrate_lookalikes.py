#!/usr/bin/python3
"""Chooses the look-alike cut-off for the image embedder of the packs, on held-out pictures.

    /usr/bin/python3 scripts/packs/calibrate_lookalikes.py build/packs

A look-alike scores a pool video by the dot product of its unit mean vector with the tag's
direction: the unit mean of the tagged videos' vectors minus the unit mean of the whole library.
The cut-off below which a video is not listed depends on the embedder's vectors, so it is chosen
for this one: every public-domain picture python3-skimage ships is one tag, and twelve edited
copies of it are its videos (flips, crops, brightness, contrast, rotation, blur, half size, JPEG,
grey). For each tag six copies are tagged; the other six are to be found among the rest of the
library. The pictures are split in two halves by name order: the cut-off with the best F1 on the
first half is kept, and precision and recall are reported on the second half, which played no part
in the choice. Prints the result as JSON; build_packs.py's packs.json records it in the embedder's
model.json ("lookAlikes").
"""

import io
import json
import os
import sys

import torch
from PIL import Image, ImageEnhance, ImageFilter, ImageOps

PICTURES = "/usr/lib/python3/dist-packages/skimage/data"
NAMES = ["astronaut", "brick", "camera", "cell", "chelsea", "chessboard_RGB", "clock_motion", "coffee",
         "coins", "color", "grass", "gravel", "horse", "hubble_deep_field", "ihc", "logo",
         "microaneurysms", "moon", "motorcycle_left", "page", "retina", "rocket", "text"]
TAGGED = 6
FRAME_SIDE = 384


def picture(name):
    for extension in (".png", ".jpg"):
        path = os.path.join(PICTURES, name + extension)
        if os.path.exists(path):
            return Image.open(path).convert("RGB")
    raise SystemExit("calibrate_lookalikes: %s is not among python3-skimage's pictures" % name)


def jpeg(image, quality):
    buffer = io.BytesIO()
    image.save(buffer, "JPEG", quality=quality)
    return Image.open(io.BytesIO(buffer.getvalue())).convert("RGB")


def crop(image, left, top, share):
    w, h = image.size
    cw, ch = int(w * share), int(h * share)
    x, y = int((w - cw) * left), int((h - ch) * top)
    return image.crop((x, y, x + cw, y + ch))


def edits(image):
    w, h = image.size
    return [
        image,
        ImageOps.mirror(image),
        crop(image, 0, 0, 0.8),
        crop(image, 1, 1, 0.8),
        ImageEnhance.Brightness(image).enhance(1.3),
        ImageEnhance.Brightness(image).enhance(0.7),
        ImageEnhance.Contrast(image).enhance(1.5),
        image.rotate(8, resample=Image.BILINEAR),
        image.filter(ImageFilter.GaussianBlur(2)),
        image.resize((max(1, w // 2), max(1, h // 2)), Image.BILINEAR),
        jpeg(image, 20),
        ImageOps.grayscale(image).convert("RGB"),
    ]


def as_frame(image):
    """A sampled frame: fitted within 384 × 384, then stretched to the model's input."""
    w, h = image.size
    scale = min(1.0, FRAME_SIDE / w, FRAME_SIDE / h)
    image = image.resize((max(1, round(w * scale)), max(1, round(h * scale))), Image.BILINEAR)
    pixels = torch.frombuffer(bytearray(image.tobytes()), dtype=torch.uint8)
    tensor = pixels.reshape(image.size[1], image.size[0], 3).permute(2, 0, 1).unsqueeze(0).float() / 255.0
    return torch.nn.functional.interpolate(tensor, size=(224, 224), mode="bilinear", align_corners=True)


def unit(vector):
    return vector / vector.norm()


def scores_by_tag(vectors, names):
    """(tag, is a copy of the tag's picture, score) of every untagged video, for every tag."""
    library = torch.stack([v for name in names for v in vectors[name]])
    baseline = unit(library.mean(0))
    rows = []
    for tag in names:
        direction = unit(torch.stack(vectors[tag][:TAGGED]).mean(0)) - baseline
        for name in names:
            pool = vectors[name][TAGGED:] if name == tag else vectors[name]
            for vector in pool:
                rows.append((tag, name == tag, float(direction @ vector)))
    return rows


def rates(rows, cutoff):
    found = sum(1 for _, same, score in rows if same and score >= cutoff)
    listed = sum(1 for _, _, score in rows if score >= cutoff)
    wanted = sum(1 for _, same, _ in rows if same)
    precision = found / listed if listed else 1.0
    recall = found / wanted if wanted else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    return precision, recall, f1


def main():
    model = torch.jit.load(os.path.join(sys.argv[1], "models", "embedder", "model.pt"))
    model.eval()
    torch.set_num_threads(2)
    vectors = {}
    with torch.no_grad():
        for name in NAMES:
            batch = torch.cat([as_frame(image) for image in edits(picture(name))])
            out = model(batch)
            out = out[0] if isinstance(out, (tuple, list)) else out
            vectors[name] = [unit(row.double()) for row in out]
    calibration, held_out = NAMES[0::2], NAMES[1::2]
    chosen = scores_by_tag(vectors, calibration)
    candidates = sorted({round(score, 3) for _, _, score in chosen if score > 0})
    best = max(candidates, key=lambda c: (rates(chosen, c)[2], -c))
    tested = scores_by_tag(vectors, held_out)
    report = {
        "cutoff": best,
        "calibration": {"pictures": len(calibration), "f1": round(rates(chosen, best)[2], 3)},
        "heldOut": {"pictures": len(held_out)},
    }
    for label, cutoff in (("cutoff", best), ("previous 0.1", 0.1)):
        precision, recall, _ = rates(tested, cutoff)
        report["heldOut"][label] = {"precision": round(precision, 3), "recall": round(recall, 3)}
    json.dump(report, sys.stdout, indent=1)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
