#!/usr/bin/env python3
"""Makes a support folder holding a lived-in library for looking at the library sidebar: profile
"Anna" with a few hundred tags under headings, star ratings, readings, pinned and recent folders
of short generated clips, and a session to resume.

    scripts/sidebar-fixture.py /tmp/sidebar-support
    BRC_SUPPORT=/tmp/sidebar-support build/src/app/brindlecast
"""
import json
import os
import random
import shutil
import subprocess
import sys


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, indent=1)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: sidebar-fixture.py SUPPORT_FOLDER")
    support = os.path.abspath(sys.argv[1])
    videos_root = os.path.join(support, "videos")
    rng = random.Random(4)
    # One short clip made with ffmpeg, copied under every name, so the folders play.
    os.makedirs(support, exist_ok=True)
    sample = os.path.join(support, "sample.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x180:rate=25:duration=8", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", sample], check=True)

    folders = {
        "Holiday 2023": 24, "Kids' football season": 17, "Grandma's 90th birthday": 9,
        "Drone footage — coast of Portugal, summer road trip": 31, "Garden": 6,
        "Concerts": 12, "Screen recordings": 4, "Wedding": 40, "Archive": 55,
    }
    paths = []
    for folder, count in folders.items():
        for i in range(count):
            sub = "" if i % 3 else "day %d" % (i // 3 + 1)
            path = os.path.join(videos_root, folder, sub, "clip %03d.mp4" % (i + 1))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(sample, path)
            paths.append(path)

    headings = {
        "Place": ["Lisbon", "Porto", "Beach", "Mountains", "Forest", "Paris", "Home", "Garden",
                  "Lake Como", "Grandma's house", "Stadium", "Old town"],
        "Person": ["Anna", "Ben", "Clara", "Grandma", "Grandpa", "Uncle Theo", "Mia", "Noah"],
        "Event": ["Birthday", "Wedding", "Christmas", "First steps", "Graduation", "Concert",
                  "School play", "New Year's Eve"],
        "Pets": ["Rex", "Whiskers", "Goldie"],
        "Sport": ["Football", "Swimming", "Cycling", "Skiing", "Tennis"],
    }
    groups = {}
    vocabulary = []
    for heading, tags in headings.items():
        for tag in tags:
            groups[tag.lower()] = heading
            vocabulary.append(tag)
    # A few hundred more, most under headings, some under none.
    for n in range(1, 260):
        tag = "topic %03d" % n
        vocabulary.append(tag)
        if n % 4:
            groups[tag] = ["Topics A–M", "Topics N–Z", "Misc"][n % 3]
    loose = ["funny", "slow motion", "time-lapse", "to edit", "best of", "sunset",
             "a very long tag name that will not fit in the sidebar at its default width"]
    vocabulary += loose

    stars = {1: "1 Star", 2: "2 Stars", 3: "3 Stars", 4: "4 Stars", 5: "Favorite"}
    tags = {}
    for i, path in enumerate(paths):
        chosen = set(rng.sample(vocabulary, 4))
        if i % 3 == 0:
            chosen.add(stars[rng.choice([5, 5, 4, 4, 3, 2, 1])])
        tags[path] = sorted(chosen)

    readings = {}
    cameras = ["iPhone 14 Pro", "GoPro HERO11", "DJI Mini 3", "4K", "HDR", "Sony A7 IV"]
    places = ["Lisbon, Portugal", "Porto, Portugal", "Paris, France", "Como, Italy"]
    for i, path in enumerate(paths):
        year = 2019 + i % 5
        month = ["January", "March", "June", "August", "December"][i % 5]
        readings[path] = ["%s %d" % (month, year), str(year), rng.choice(cameras), rng.choice(places)]

    bundle = os.path.join(support, "profiles", "anna.brcprofile")
    write_json(os.path.join(bundle, "tags.json"), tags)
    write_json(os.path.join(bundle, "headings.json"), groups)
    write_json(os.path.join(bundle, "readings.json"), {"facts": readings})
    folder = lambda name: os.path.join(videos_root, name)
    write_json(os.path.join(support, "state.json"), {
        "person": "Anna",
        "favoritesMigrated": True,
        "metadataSeparated": True,
        "progress": {},
        "progressSeen": {},
        "askProfileAtStartup": False,
        "pinned": [folder("Wedding"), folder("Drone footage — coast of Portugal, summer road trip"),
                   folder("Archive")],
        "recent": [folder("Holiday 2023"), folder("Kids' football season"),
                   folder("Grandma's 90th birthday"), folder("Garden"), folder("Concerts")],
        "session": {"mode": "folder", "root": folder("Holiday 2023"),
                    "path": os.path.join(folder("Holiday 2023"), "clip 002.mp4")},
    })
    print(support)


if __name__ == "__main__":
    main()
