"""Tests of the pack builder's own checks: npm tarballs against their pinned hashes, unsafe
entries in a tarball, the archives' layout and the golden comparison.

    /usr/bin/python3 -m unittest scripts/packs/test_build_packs.py
"""

import base64
import hashlib
import io
import os
import sys
import tarfile
import tempfile
import unittest
import zipfile

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_packs  # noqa: E402


def tarball(path, entries):
    """A gzip tarball of (name, bytes) files and (name, ("link", tar type)) links."""
    with tarfile.open(path, "w:gz") as archive:
        for name, content in entries:
            info = tarfile.TarInfo(name)
            if isinstance(content, tuple):
                info.type = content[1]
                info.linkname = "/etc/passwd"
                archive.addfile(info)
            else:
                info.size = len(content)
                archive.addfile(info, io.BytesIO(content))


def pin_of(path, name="demo", version="1.0.0"):
    data = open(path, "rb").read()
    return {"name": name, "version": version,
            "integrity": "sha512-" + base64.b64encode(hashlib.sha512(data).digest()).decode(),
            "shasum": hashlib.sha1(data).hexdigest()}


class PackageTest(unittest.TestCase):
    def test_a_tarball_must_match_its_pinned_hashes(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "demo-1.0.0.tgz")
            tarball(path, [("package/index.js", b"1")])
            pin = pin_of(path)
            self.assertEqual(build_packs.fetch_package(pin, folder), path)
            for key in ("integrity", "shasum"):
                tarball(path, [("package/index.js", b"2")])  # changed since it was pinned
                wrong = dict(pin_of(path), **{key: pin[key]})
                with self.assertRaisesRegex(build_packs.BuildError, "does not match its pinned integrity hash"):
                    build_packs.fetch_package(wrong, folder)
                self.assertFalse(os.path.exists(path), "a tarball that failed its check stays")

    def test_unsafe_entries_are_refused(self):
        cases = [("package/../../x", b"1"), ("/etc/x", b"1"), ("package/link", ("link", tarfile.SYMTYPE)),
                 ("package/hard", ("link", tarfile.LNKTYPE))]
        with tempfile.TemporaryDirectory() as folder:
            for name, content in cases:
                path = os.path.join(folder, "bad.tgz")
                tarball(path, [("package/a", b"a"), (name, content)])
                target = os.path.join(folder, "out")
                with self.assertRaisesRegex(build_packs.BuildError, "holds an unsafe entry"):
                    build_packs.unpack_package(path, target)
                self.assertEqual(os.listdir(target), [], name)


class ArchiveTest(unittest.TestCase):
    def test_one_top_folder_with_fixed_times(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "m")
            os.makedirs(os.path.join(source, "sub"))
            for name in ("model.pt", "LICENSE", "sub/x"):
                with open(os.path.join(source, name), "w") as f:
                    f.write(name)
            zipped = os.path.join(folder, "m.zip")
            build_packs.write_zip(zipped, source, "falconsai.mlmodelc")
            first = open(zipped, "rb").read()
            with zipfile.ZipFile(zipped) as archive:
                names = archive.namelist()
                self.assertEqual({n.split("/")[0] for n in names}, {"falconsai.mlmodelc"})
                self.assertIn("falconsai.mlmodelc/sub/x", names)
                self.assertTrue(all(i.date_time == build_packs.ZIP_TIME for i in archive.infolist()))
            build_packs.write_zip(zipped, source, "falconsai.mlmodelc")
            self.assertEqual(open(zipped, "rb").read(), first, "the same folder gives the same bytes")


class GoldenTest(unittest.TestCase):
    def test_a_value_off_by_more_than_the_tolerance_fails(self):
        model = {"id": "tiny", "size": 2, "range": [0, 1], "outputs": [{"name": "y"}]}

        class Sum(torch.nn.Module):
            def __init__(self, shift):
                super().__init__()
                self.shift = shift

            def forward(self, x):
                return x.sum(dim=(2, 3)) + self.shift

        def golden_for(module):
            out = {}
            for kind in ("noise", "gradient"):
                values = module(build_packs.golden_input(model, kind)).numpy().astype(float)
                out[kind] = {"y": {"shape": list(values.shape), "head": list(values.reshape(-1)),
                                   "sum": float(values.sum()), "abssum": float(abs(values).sum())}}
            return {"models": {"tiny": out}}

        golden = golden_for(Sum(0.0))
        self.assertLess(build_packs.check_against_golden(model, Sum(2e-5), golden), 1e-4)
        with self.assertRaisesRegex(build_packs.BuildError, "where tfjs gave"):
            build_packs.check_against_golden(model, Sum(5e-4), golden)


if __name__ == "__main__":
    unittest.main()
