"""Tests of the tfjs reader on tiny models the tests write, checked against plain numpy.

    /usr/bin/python3 -m unittest scripts/packs/test_tfjs.py
"""

import base64
import json
import os
import sys
import unittest
import warnings

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tfjs  # noqa: E402

RNG = np.random.default_rng(7)


# ------------------------------------------------------------------ writing tiny tfjs models


def quantise(values, dtype):
    """The manifest entry's quantisation and the stored bytes; the values tfjs reads back."""
    values = values.astype(np.float32)
    if dtype == "float32":
        return None, values.tobytes(), values
    if dtype == "float16":
        stored = values.astype(np.float16)
        return {"dtype": "float16"}, stored.tobytes(), stored.astype(np.float32)
    levels = 255 if dtype == "uint8" else 65535
    low, high = float(values.min()), float(values.max())
    scale = (high - low) / levels if high > low else 1.0
    stored = np.rint((values - low) / scale).astype(np.uint8 if dtype == "uint8" else np.uint16)
    back = (stored.astype(np.float64) * scale + low).astype(np.float32)
    return {"dtype": dtype, "min": low, "scale": scale}, stored.tobytes(), back


class Writer:
    """Weights laid out over two shards, as the tfjs converter writes them."""

    def __init__(self):
        self.specs, self.data, self.values = [], b"", {}

    def add(self, name, values, dtype="float32"):
        if values.dtype == np.int32:
            self.specs.append({"name": name, "shape": list(values.shape), "dtype": "int32"})
            self.data += values.tobytes()
            self.values[name] = values
            return values
        quantization, stored, back = quantise(values, dtype)
        spec = {"name": name, "shape": list(values.shape), "dtype": "float32"}
        if quantization:
            spec["quantization"] = quantization
        self.specs.append(spec)
        self.data += stored
        self.values[name] = back
        return back

    def manifest_and_reader(self):
        middle = len(self.data) // 2 + 1  # shards split anywhere, inside a weight too
        shards = {"group1-shard1of2.bin": self.data[:middle], "group1-shard2of2.bin": self.data[middle:]}
        return [{"paths": list(shards), "weights": self.specs}], shards.__getitem__


def random(*shape, scale=0.5):
    return (RNG.standard_normal(shape) * scale).astype(np.float32)


# ------------------------------------------------------------------ numpy references (NHWC)


def tf_pads(size, kernel, stride):
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


def pad_same(x, kernel, stride, value=0.0):
    (t, b), (l, r) = tf_pads(x.shape[1], kernel[0], stride), tf_pads(x.shape[2], kernel[1], stride)
    return np.pad(x, ((0, 0), (t, b), (l, r), (0, 0)), constant_values=value)


def conv(x, k, stride=1, padding="SAME"):
    if padding == "SAME":
        x = pad_same(x, k.shape[:2], stride)
    kh, kw = k.shape[:2]
    oh, ow = (x.shape[1] - kh) // stride + 1, (x.shape[2] - kw) // stride + 1
    out = np.zeros((x.shape[0], oh, ow, k.shape[3]))
    for i in range(oh):
        for j in range(ow):
            patch = x[:, i * stride:i * stride + kh, j * stride:j * stride + kw, :]
            out[:, i, j, :] = np.einsum("nhwc,hwco->no", patch, k)
    return out


def depthwise(x, k, stride=1):
    x = pad_same(x, k.shape[:2], stride)
    kh, kw, channels, multiplier = k.shape
    oh, ow = (x.shape[1] - kh) // stride + 1, (x.shape[2] - kw) // stride + 1
    out = np.zeros((x.shape[0], oh, ow, channels * multiplier))
    for i in range(oh):
        for j in range(ow):
            patch = x[:, i * stride:i * stride + kh, j * stride:j * stride + kw, :]
            out[:, i, j, :] = np.einsum("nhwc,hwcm->ncm", patch, k).reshape(x.shape[0], -1)
    return out


def maxpool(x, size, stride):
    x = pad_same(x, (size, size), stride, value=-np.inf)
    oh, ow = (x.shape[1] - size) // stride + 1, (x.shape[2] - size) // stride + 1
    out = np.zeros((x.shape[0], oh, ow, x.shape[3]))
    for i in range(oh):
        for j in range(ow):
            out[:, i, j, :] = x[:, i * stride:i * stride + size, j * stride:j * stride + size, :].max(axis=(1, 2))
    return out


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def run(module, nhwc):
    """The module on NCHW input, eager and as TorchScript traced on the first image alone (a
    batch of any size must run the same)."""
    x = torch.from_numpy(np.ascontiguousarray(nhwc.transpose(0, 3, 1, 2)))
    with torch.no_grad():
        eager = module(x)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scripted = tfjs.to_torchscript(module, x[:1])
    with torch.no_grad():
        traced = scripted(x)
    return eager, traced


def close(test, got, want, tolerance=1e-5):
    got = got.detach().numpy()
    test.assertEqual(list(got.shape), list(want.shape))
    test.assertLess(float(np.abs(got - want).max()), tolerance)


# ------------------------------------------------------------------ tests


class WeightsTest(unittest.TestCase):
    def test_every_quantisation_over_two_shards(self):
        writer = Writer()
        expected = {}
        for dtype in ("uint8", "uint16", "float16", "float32"):
            expected[dtype] = writer.add(dtype, random(3, 5), dtype)
        expected["int"] = writer.add("int", np.array([1, -2, 3], dtype=np.int32))
        manifest, read = writer.manifest_and_reader()
        weights = tfjs.read_weights(manifest, read)
        for name, values in expected.items():
            np.testing.assert_array_equal(weights[name], values)
        # q · scale + min, as tfjs dequantises
        spec = writer.specs[0]["quantization"]
        raw = np.frombuffer(writer.data[:15], np.uint8)
        np.testing.assert_allclose(weights["uint8"].reshape(-1), raw * spec["scale"] + spec["min"], rtol=1e-6)

    def test_the_bytes_must_add_up(self):
        writer = Writer()
        writer.add("w", random(4, 4))
        manifest, read = writer.manifest_and_reader()
        with self.assertRaisesRegex(tfjs.TfjsError, "4 bytes more"):
            tfjs.read_weights(manifest, lambda p: read(p) + (b"\0" * 4 if p.endswith("2of2.bin") else b""))
        with self.assertRaisesRegex(tfjs.TfjsError, "end inside weight w"):
            tfjs.read_weights(manifest, lambda p: read(p)[:-4] if p.endswith("2of2.bin") else read(p))


def layers_model(writer, extra_weight=False):
    """Input 9×9×3 → stride-2 SAME conv (odd padding) → depthwise ×2 + folded batch norm → ReLU6
    → 1×1 conv + residual add → batch norm → flatten (NHWC order) → dense softmax."""
    def layer(kind, name, inbound, **config):
        config.setdefault("data_format", "channels_last")
        return {"class_name": kind, "name": name, "config": dict(config, name=name),
                "inbound_nodes": [[[i, 0, 0, {}] for i in inbound]] if inbound else []}

    w = {
        "conv": writer.add("conv/kernel", random(3, 3, 3, 4), "uint8"),
        "conv_b": writer.add("conv/bias", random(4), "uint16"),
        "dw": writer.add("dw/depthwise_kernel", random(3, 3, 4, 2), "float16"),
        "bn": [writer.add("bn/" + n, v) for n, v in (("gamma", random(8) + 1), ("beta", random(8)),
                                                   ("moving_mean", random(8)), ("moving_variance", np.abs(random(8)) + 0.5))],
        "pw": writer.add("pw/kernel", random(1, 1, 8, 8), "uint8"),
        "bn2": [writer.add("bn2/" + n, v) for n, v in (("gamma", random(8) + 1), ("beta", random(8)),
                                                     ("moving_mean", random(8)), ("moving_variance", np.abs(random(8)) + 0.5))],
        "dense": writer.add("dense/kernel", random(5 * 5 * 8, 3, scale=0.1)),
        "dense_b": writer.add("dense/bias", random(3)),
    }
    if extra_weight:
        writer.add("stray/kernel", random(2))
    layers = [
        layer("InputLayer", "input", [], batch_input_shape=[None, 9, 9, 3]),
        layer("Conv2D", "conv", ["input"], filters=4, kernel_size=[3, 3], strides=[2, 2], padding="same",
              dilation_rate=[1, 1], activation="relu", use_bias=True),
        layer("DepthwiseConv2D", "dw", ["conv"], kernel_size=[3, 3], strides=[1, 1], padding="same",
              depth_multiplier=2, activation="linear", use_bias=False),
        layer("BatchNormalization", "bn", ["dw"], axis=-1, epsilon=1e-3, center=True, scale=True),
        layer("ReLU", "relu6", ["bn"], max_value=6, negative_slope=0, threshold=0),
        layer("Conv2D", "pw", ["relu6"], filters=8, kernel_size=[1, 1], strides=[1, 1], padding="valid",
              dilation_rate=[1, 1], activation="linear", use_bias=False),
        layer("Add", "add", ["pw", "relu6"]),
        layer("BatchNormalization", "bn2", ["add"], axis=-1, epsilon=1e-3, center=True, scale=True),
        layer("Flatten", "flatten", ["bn2"]),
        layer("Dropout", "drop", ["flatten"], rate=0.5),
        layer("Dense", "dense", ["drop"], units=3, activation="softmax", use_bias=True),
    ]
    topology = {"model_config": {"class_name": "Model", "config": {
        "name": "tiny", "layers": layers, "input_layers": [["input", 0, 0]], "output_layers": [["dense", 0, 0]]}}}
    return topology, w


def batch_norm(x, params, eps=1e-3):
    gamma, beta, mean, variance = (p.astype(np.float64) for p in params)
    return (x - mean) / np.sqrt(variance + eps) * gamma + beta


class LayersModelTest(unittest.TestCase):
    def test_matches_numpy(self):
        writer = Writer()
        topology, w = layers_model(writer)
        manifest, read = writer.manifest_and_reader()
        module = tfjs.load_layers_model({"modelTopology": topology, "weightsManifest": manifest}, read)
        x = RNG.random((2, 9, 9, 3)).astype(np.float32)

        h = np.maximum(conv(x, w["conv"], 2) + w["conv_b"], 0)  # 9 → 5, padding 1 before and 1 after
        d = np.clip(batch_norm(depthwise(h, w["dw"]), w["bn"]), 0, 6)
        a = batch_norm(conv(d, w["pw"], 1, "VALID") + d, w["bn2"])
        flat = a.reshape(2, -1)  # NHWC order
        want = softmax(flat @ w["dense"] + w["dense_b"])
        eager, traced = run(module, x)
        close(self, eager, want)
        close(self, traced, want)

        # An embedding taken from inside the model.
        inner = tfjs.load_layers_model({"modelTopology": topology, "weightsManifest": manifest}, read, ["flatten"])
        eager, traced = run(inner, x)
        close(self, traced, flat)

    def test_every_weight_must_be_used(self):
        writer = Writer()
        topology, _ = layers_model(writer, extra_weight=True)
        manifest, read = writer.manifest_and_reader()
        with self.assertRaisesRegex(tfjs.TfjsError, "does not use: stray/kernel"):
            tfjs.load_layers_model({"modelTopology": topology, "weightsManifest": manifest}, read)

    def test_stride_two_same_padding_puts_the_odd_pixel_last(self):
        self.assertEqual(tfjs.same_padding(224, 3, 2), (0, 1))
        self.assertEqual(tfjs.same_padding(9, 3, 2), (1, 1))
        self.assertEqual(tfjs.same_padding(256, 5, 2), (1, 2))
        self.assertEqual(tfjs.same_padding(7, 3, 1), (1, 1))


def node(name, op, inputs=(), **attr):
    return {"name": name, "op": op, "input": list(inputs), "attr": attr}


def ints(*values):
    return {"list": {"i": [str(v) for v in values]}}


def text(value):
    return {"s": base64.b64encode(value.encode()).decode()}


def texts(*values):
    return {"list": {"s": [base64.b64encode(v.encode()).decode() for v in values]}}


class GraphModelTest(unittest.TestCase):
    def test_matches_numpy(self):
        writer = Writer()
        k = writer.add("k", random(3, 3, 3, 4), "float16")
        b = writer.add("b", random(4))
        dk = writer.add("dk", random(3, 3, 4, 1))
        shift = writer.add("shift", random(4))
        six = writer.add("six", np.array(1.5, dtype=np.float32))
        zero = writer.add("zero", np.array(0.0, dtype=np.float32))
        paddings = writer.add("paddings", np.array([[0, 0], [0, 0], [0, 0], [0, 2]], dtype=np.int32))
        shape = writer.add("shape", np.array([1, -1, 3], dtype=np.int32))
        axes = writer.add("axes", np.array([1, 2], dtype=np.int32))
        mk = writer.add("mk", random(6, 5))
        mb = writer.add("mb", random(5))
        nodes = [node(n, "Const") for n in ("k", "b", "dk", "shift", "six", "zero", "paddings", "shape", "axes", "mk", "mb")]
        nodes += [
            node("input", "Placeholder"),
            node("conv", "_FusedConv2D", ["input", "k", "b"], strides=ints(1, 2, 2, 1), padding=text("SAME"),
                 dilations=ints(1, 1, 1, 1), data_format=text("NHWC"), fused_ops=texts("BiasAdd", "Relu")),
            node("dw", "DepthwiseConv2dNative", ["conv", "dk"], strides=ints(1, 1, 1, 1), padding=text("SAME"),
                 dilations=ints(1, 1, 1, 1), data_format=text("NHWC")),
            node("add", "AddV2", ["dw", "shift"]),
            node("min", "Minimum", ["add", "six"]),
            node("max", "Maximum", ["min", "zero"]),
            node("pad", "Pad", ["max", "paddings"]),
            node("pool", "MaxPool", ["pad"], ksize=ints(1, 2, 2, 1), strides=ints(1, 2, 2, 1), padding=text("SAME")),
            node("rows", "Reshape", ["pool", "shape"]),
            node("mean", "Mean", ["pad", "axes"], keep_dims={"b": False}),
            node("dense", "_FusedMatMul", ["mean", "mk", "mb"], fused_ops=texts("BiasAdd", "Relu"),
                 transpose_a={"b": False}, transpose_b={"b": False}),
            node("probs", "Softmax", ["dense"]),
        ]
        manifest, read = writer.manifest_and_reader()
        weights = tfjs.read_weights(manifest, read)
        module = tfjs.GraphModel({"node": nodes}, weights, ["input"], ["rows", "probs"]).eval()
        x = RNG.random((2, 7, 7, 3)).astype(np.float32)

        h = np.maximum(conv(x, k, 2) + b, 0)  # 7 → 4
        h = np.clip(depthwise(h, dk) + shift, 0, 1.5)
        padded = np.pad(h, ((0, 0), (0, 0), (0, 0), (0, 2)))  # channels 4 → 6
        rows = maxpool(padded, 2, 2).reshape(2, -1, 3)  # the graph's batch of 1 becomes the batch
        probs = softmax(np.maximum(padded.mean(axis=(1, 2)) @ mk + mb, 0))
        eager, traced = run(module, x)
        for got, want in ((eager[0], rows), (eager[1], probs), (traced[0], rows), (traced[1], probs)):
            close(self, got, want)

    def test_unknown_operations_are_named(self):
        nodes = [node("input", "Placeholder"), node("odd", "Cumsum", ["input"])]
        with self.assertRaisesRegex(tfjs.TfjsError, "Cumsum"):
            tfjs.GraphModel({"node": nodes}, {}, ["input"], ["odd"])


if __name__ == "__main__":
    unittest.main()
