"""Short clips of real pictures and their edited copies, and the frame vectors the packs' image
embedder gives them, for calibrating what the embedder's scores mean.

The pictures are photographs (and one painting) that Debian packages ship: python3-skimage's
data, opencv-doc's sample data, SciPy's raccoon face. Each picture gets twelve copies: as it is,
recompressed, half size, mirrored, brighter, darker, two crops, more contrast, rotated, blurred,
grey. Each copy becomes a 4-second clip made with ffmpeg (H.264, a slow pan over the picture,
so that no two frames are the same), and the clip's frames are taken the way the player
samples a 4-second video: one a second, fitted within 384 × 384 by FFmpeg, then stretched to the
model's input with aligned corners. The vectors are kept in a folder of their own, so that a
second run embeds nothing.
"""

import concurrent.futures
import os
import subprocess
import tempfile

import numpy
import torch
from PIL import Image, ImageEnhance, ImageFilter, ImageOps

from calibrate_lookalikes import crop, jpeg

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data"
OPENCV = "/usr/share/doc/opencv-doc/examples/data"
# (name, file); photographs only: no drawings, charts, chessboards or rendered text.
PICTURES = [
    ("astronaut", SKIMAGE + "/astronaut.png"), ("brick", SKIMAGE + "/brick.png"),
    ("camera", SKIMAGE + "/camera.png"), ("chelsea", SKIMAGE + "/chelsea.png"),
    ("coffee", SKIMAGE + "/coffee.png"), ("coins", SKIMAGE + "/coins.png"),
    ("grass", SKIMAGE + "/grass.png"), ("gravel", SKIMAGE + "/gravel.png"),
    ("hubble", SKIMAGE + "/hubble_deep_field.jpg"), ("ihc", SKIMAGE + "/ihc.png"),
    ("moon", SKIMAGE + "/moon.png"), ("motorcycle", SKIMAGE + "/motorcycle_left.png"),
    ("retina", SKIMAGE + "/retina.jpg"), ("rocket", SKIMAGE + "/rocket.jpg"),
    ("aero", OPENCV + "/aero1.jpg"), ("aloe", OPENCV + "/aloeL.jpg"), ("apple", OPENCV + "/apple.jpg"),
    ("baboon", OPENCV + "/baboon.jpg"), ("basketball", OPENCV + "/basketball1.png"),
    ("box", OPENCV + "/box.png"), ("building", OPENCV + "/building.jpg"),
    ("butterfly", OPENCV + "/butterfly.jpg"), ("chick", OPENCV + "/chicky_512.png"),
    ("fish", OPENCV + "/HappyFish.jpg"), ("fruits", OPENCV + "/fruits.jpg"),
    ("graffiti", OPENCV + "/graf1.png"), ("home", OPENCV + "/home.jpg"), ("leuven", OPENCV + "/leuvenA.jpg"),
    ("licenseplate", OPENCV + "/licenseplate_motion.jpg"), ("orange", OPENCV + "/orange.jpg"),
    ("objects", OPENCV + "/pca_test1.jpg"), ("whale", OPENCV + "/rubberwhale1.png"),
    ("smarties", OPENCV + "/smarties.png"), ("squirrel", OPENCV + "/squirrel_cls.jpg"),
    ("starrynight", OPENCV + "/starry_night.jpg"), ("stuff", OPENCV + "/stuff.jpg"),
    ("suzanne", OPENCV + "/Blender_Suzanne1.jpg"), ("aloeright", OPENCV + "/aloeR.jpg"),
    ("raccoon", "scipy:face"),
]
EDITS = ["as is", "recompressed", "half size", "mirrored", "brighter", "darker", "crop top left",
         "crop bottom right", "more contrast", "rotated", "blurred", "grey"]
SECONDS = 4
FRAME_SIDE = 384


def picture(source):
    if source == "scipy:face":
        import scipy.misc
        return Image.fromarray(scipy.misc.face())
    if not os.path.exists(source):
        raise SystemExit("picture_clips: %s is missing (install python3-skimage and opencv-doc)" % source)
    return Image.open(source).convert("RGB")


def edited(image, edit):
    w, h = image.size
    return {
        "as is": lambda: image,
        "recompressed": lambda: jpeg(image, 15),
        "half size": lambda: image.resize((max(2, w // 2), max(2, h // 2)), Image.BILINEAR),
        "mirrored": lambda: ImageOps.mirror(image),
        "brighter": lambda: ImageEnhance.Brightness(image).enhance(1.35),
        "darker": lambda: ImageEnhance.Brightness(image).enhance(0.65),
        "crop top left": lambda: crop(image, 0, 0, 0.75),
        "crop bottom right": lambda: crop(image, 1, 1, 0.75),
        "more contrast": lambda: ImageEnhance.Contrast(image).enhance(1.5),
        "rotated": lambda: image.rotate(8, resample=Image.BILINEAR, expand=False),
        "blurred": lambda: image.filter(ImageFilter.GaussianBlur(2.5)),
        "grey": lambda: ImageOps.grayscale(image).convert("RGB"),
    }[edit]()


def run(arguments):
    subprocess.run(arguments, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def clip_frames(image, folder, stem):
    """The clip of the picture, and its frames at 0, 1, 2 and 3 s as the player decodes them."""
    still = os.path.join(folder, stem + ".png")
    clip = os.path.join(folder, stem + ".mp4")
    image.save(still)
    # A slow pan over 95 % of the picture; even sides for H.264.
    pan = ("crop=trunc(iw*0.95/2)*2:trunc(ih*0.95/2)*2:(iw-ow)*t/%d:(ih-oh)*t/%d" % (SECONDS, SECONDS))
    run(["ffmpeg", "-loglevel", "error", "-y", "-loop", "1", "-framerate", "10", "-i", still, "-t", str(SECONDS),
         "-vf", pan, "-c:v", "libx264", "-preset", "veryfast", "-crf", "26", "-pix_fmt", "yuv420p", clip])
    frames = []
    for second in range(SECONDS):
        out = os.path.join(folder, "%s-%d.png" % (stem, second))
        fit = ("scale=w='min(%d,iw)':h='min(%d,ih)':force_original_aspect_ratio=decrease:flags=bicubic"
               % (FRAME_SIDE, FRAME_SIDE))
        run(["ffmpeg", "-loglevel", "error", "-y", "-ss", str(second), "-i", clip, "-frames:v", "1", "-vf", fit,
             out])
        frames.append(Image.open(out).convert("RGB"))
    return frames


def model_input(frame):
    pixels = torch.from_numpy(numpy.asarray(frame, dtype=numpy.uint8).copy())
    tensor = pixels.permute(2, 0, 1).unsqueeze(0).float() / 255.0
    return torch.nn.functional.interpolate(tensor, size=(224, 224), mode="bilinear", align_corners=True)


def frame_vectors(packs, keep):
    """{picture name: [[unit frame vector] for each edit]}, in PICTURES and EDITS order."""
    os.makedirs(keep, exist_ok=True)
    stored = os.path.join(keep, "vectors.pt")
    model_file = os.path.join(packs, "models", "embedder", "model.pt")
    stamp = [os.path.getsize(model_file), PICTURES, EDITS, SECONDS]
    if os.path.exists(stored):
        saved = torch.load(stored)
        if saved.get("stamp") == stamp:
            return saved["vectors"]
    model = torch.jit.load(model_file)
    model.eval()
    torch.set_num_threads(2)
    with tempfile.TemporaryDirectory() as folder:
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            for name, source in PICTURES:
                image = picture(source)
                for index, edit in enumerate(EDITS):
                    jobs[(name, index)] = pool.submit(clip_frames, edited(image, edit), folder,
                                                      "%s-%02d" % (name, index))
        vectors = {}
        with torch.no_grad():
            for name, _ in PICTURES:
                batch = torch.cat([model_input(f) for index in range(len(EDITS)) for f in jobs[(name, index)].result()])
                out = model(batch)
                out = out[0] if isinstance(out, (tuple, list)) else out
                out = torch.nn.functional.normalize(out.double(), dim=1)
                vectors[name] = [list(out[i * SECONDS:(i + 1) * SECONDS]) for i in range(len(EDITS))]
    torch.save({"stamp": stamp, "vectors": vectors}, stored)
    return vectors
