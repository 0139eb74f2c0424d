"""Reads TensorFlow.js models into torch modules that trace to TorchScript.

A tfjs model is a JSON document (a Keras "layers" model or a TensorFlow "graph" model) and a
weights manifest that points into binary shards. This reader joins the shards, dequantises the
weights (uint8 and uint16 as q * scale + min, float16 by widening), checks that the bytes add up
and that the model uses every weight, and builds an nn.Module that computes what tfjs computes.

Tensors run channels-first (NCHW) inside the module, as torch prefers; the modules take NCHW input.
Operations whose meaning depends on the layout (flatten, reshape, concatenation, padding, means over
axes) see the NHWC layout tfjs has, so their results are the same. TensorFlow's "SAME" padding is
reproduced exactly, including its extra pixel at the bottom and right when the total is odd.

No TensorFlow is needed: only numpy and Debian's python3-torch.
"""

import json
import math

import numpy as np
import torch
import torch.nn.functional as F


class TfjsError(Exception):
    """A model this reader cannot read, with the reason."""


_PLAIN = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}
_QUANTISED = {"uint8": np.uint8, "uint16": np.uint16, "float16": np.float16}


def read_weights(manifest, read_shard):
    """The weights of a manifest as {name: numpy array}.

    `read_shard(path)` returns the bytes of one shard. The shards of a group are joined in order;
    the weights lie one after the other in them, and they must use every byte.
    """
    weights = {}
    for group in manifest:
        data = b"".join(read_shard(path) for path in group["paths"])
        offset = 0
        for spec in group["weights"]:
            name, shape = spec["name"], [int(s) for s in spec["shape"]]
            count = int(np.prod(shape)) if shape else 1
            quantization = spec.get("quantization")
            if quantization:
                stored = _QUANTISED.get(quantization["dtype"])
                if stored is None:
                    raise TfjsError(f"weight {name} is quantised as {quantization['dtype']}, which this reader does not know")
            else:
                stored = _PLAIN.get(spec.get("dtype", "float32"))
                if stored is None:
                    raise TfjsError(f"weight {name} has the type {spec.get('dtype')}, which this reader does not know")
            size = count * np.dtype(stored).itemsize
            if offset + size > len(data):
                raise TfjsError(f"the shards end inside weight {name}: they hold {len(data)} bytes, the weights need more")
            raw = np.frombuffer(data, dtype=stored, count=count, offset=offset)
            offset += size
            if quantization and quantization["dtype"] != "float16":
                value = raw.astype(np.float64) * float(quantization["scale"]) + float(quantization["min"])
                value = value.astype(np.float32)
            elif stored == np.float16:
                value = raw.astype(np.float32)
            else:
                value = raw.copy()
            if spec.get("dtype") == "int32" and value.dtype != np.int32:
                value = np.rint(value).astype(np.int32)
            if name in weights:
                raise TfjsError(f"weight {name} appears twice in the manifest")
            weights[name] = value.reshape(shape)
        if offset != len(data):
            raise TfjsError(f"the shards hold {len(data) - offset} bytes more than the weights of their manifest use")
    return weights


class WeightSource:
    """The weights, handed out by name; knows which were never asked for."""

    def __init__(self, weights):
        self._weights = weights
        self._used = set()

    def take(self, name):
        if name not in self._weights:
            raise TfjsError(f"the model needs the weight {name}, which the manifest does not hold")
        self._used.add(name)
        return self._weights[name]

    def has(self, name):
        return name in self._weights

    def check_all_used(self):
        unused = sorted(set(self._weights) - self._used)
        if unused:
            raise TfjsError("weights the model does not use: " + ", ".join(unused[:10]))


def same_padding(size, kernel, stride, dilation=1):
    """TensorFlow's SAME padding of one dimension as (before, after): the odd pixel goes after."""
    effective = (kernel - 1) * dilation + 1
    out = math.ceil(size / stride)
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2


def _pad_for(x, padding, kernel, stride, dilation=(1, 1), explicit=None):
    """Left, right, top, bottom padding of an NCHW tensor for a TF padding mode."""
    if padding == "VALID":
        return (0, 0, 0, 0)
    if padding == "SAME":
        top, bottom = same_padding(x.shape[2], kernel[0], stride[0], dilation[0])
        left, right = same_padding(x.shape[3], kernel[1], stride[1], dilation[1])
        return (left, right, top, bottom)
    if padding == "EXPLICIT":
        # NHWC pairs: [n0, n1, h0, h1, w0, w1, c0, c1]
        return (explicit[4], explicit[5], explicit[2], explicit[3])
    raise TfjsError(f"padding {padding} is not known")


def _conv(x, weight, bias, stride, padding, dilation=(1, 1), groups=1, explicit=None):
    left, right, top, bottom = _pad_for(x, padding, weight.shape[2:], stride, dilation, explicit)
    if left == right and top == bottom:
        # Even padding is the convolution's own (same numbers, one pass less).
        return F.conv2d(x, weight, bias, stride=tuple(stride), padding=(top, left), dilation=tuple(dilation),
                        groups=groups)
    x = F.pad(x, (left, right, top, bottom))
    return F.conv2d(x, weight, bias, stride=tuple(stride), dilation=tuple(dilation), groups=groups)


def _conv_weight(kernel):
    """An HWIO kernel as torch's OIHW."""
    return torch.from_numpy(np.ascontiguousarray(kernel.transpose(3, 2, 0, 1)))


def _depthwise_weight(kernel):
    """An HW(in)(multiplier) depthwise kernel as torch's grouped (in·multiplier, 1, H, W)."""
    h, w, channels, multiplier = kernel.shape
    return torch.from_numpy(np.ascontiguousarray(kernel.transpose(2, 3, 0, 1).reshape(channels * multiplier, 1, h, w)))


def _pool(x, kind, kernel, stride, padding):
    if padding == "SAME":
        left, right, top, bottom = _pad_for(x, "SAME", kernel, stride)
    else:
        left = right = top = bottom = 0
    if kind == "max":
        if left or right or top or bottom:
            x = F.pad(x, (left, right, top, bottom), value=float("-inf"))
        return F.max_pool2d(x, tuple(kernel), tuple(stride))
    # TensorFlow averages over the pixels inside the image only.
    if left or right or top or bottom:
        padded = F.pad(x, (left, right, top, bottom))
        ones = F.pad(torch.ones_like(x[:, :1]), (left, right, top, bottom))
        return F.avg_pool2d(padded, tuple(kernel), tuple(stride)) / F.avg_pool2d(ones, tuple(kernel), tuple(stride))
    return F.avg_pool2d(x, tuple(kernel), tuple(stride))


def _activate(x, name):
    if name in (None, "linear"):
        return x
    if name == "relu":
        return F.relu(x)
    if name == "relu6":
        return torch.clamp(x, 0.0, 6.0)
    if name == "sigmoid":
        return torch.sigmoid(x)
    if name == "tanh":
        return torch.tanh(x)
    if name == "softmax":
        return torch.softmax(x, dim=-1 if x.dim() != 4 else 1)
    raise TfjsError(f"activation {name} is not known")


def _nhwc(x):
    return x.permute(0, 2, 3, 1) if x.dim() == 4 else x


# ---------------------------------------------------------------- Keras layers models


class KerasModel(torch.nn.Module):
    """A Keras functional model of a tfjs "layers" model, on NCHW input."""

    def __init__(self, topology, weights, outputs=None):
        super().__init__()
        config = topology.get("model_config", topology)["config"]
        self._source = WeightSource(weights)
        self._layers = config["layers"]
        by_name = {layer["name"]: layer for layer in self._layers}
        self._inputs = [entry[0] for entry in config["input_layers"]]
        self._outputs = outputs or [entry[0] for entry in config["output_layers"]]
        consumers = {}
        for layer in self._layers:
            for source in self._inbound(layer):
                consumers.setdefault(source, []).append(layer["name"])
        self._steps = []
        self._params = {}
        folded = set()
        for layer in self._layers:
            kind, name, cfg = layer["class_name"], layer["name"], layer["config"]
            if name in folded or kind == "InputLayer":
                continue
            step = self._build(kind, name, cfg, layer, by_name, consumers, folded)
            self._steps.append(step)
        needed = self._reachable()
        self._steps = [s for s in self._steps if s["name"] in needed]
        if outputs is None:
            self._source.check_all_used()
        for key, value in self._params.items():
            self.register_buffer(key, value)

    @staticmethod
    def _inbound(layer):
        nodes = layer.get("inbound_nodes") or []
        if not nodes:
            return []
        if len(nodes) > 1:
            raise TfjsError(f"layer {layer['name']} is shared, which this reader does not support")
        return [entry[0] for entry in nodes[0]]

    def _param(self, name, value):
        key = "p_" + str(len(self._params))
        self._params[key] = value if isinstance(value, torch.Tensor) else torch.from_numpy(np.ascontiguousarray(value))
        return key

    def _build(self, kind, name, cfg, layer, by_name, consumers, folded):
        inputs = self._inbound(layer)
        step = {"kind": kind, "name": name, "inputs": inputs}
        take = self._source.take
        if kind in ("Conv2D", "DepthwiseConv2D"):
            if kind == "Conv2D":
                if cfg.get("groups", 1) != 1:
                    raise TfjsError(f"grouped convolution {name} is not supported")
                weight = _conv_weight(take(name + "/kernel")).double()
                groups = 1
            else:
                weight = _depthwise_weight(take(name + "/depthwise_kernel")).double()
                groups = weight.shape[0] // int(cfg.get("depth_multiplier", 1))
            out_channels = weight.shape[0]
            bias = torch.from_numpy(take(name + "/bias")).double() if cfg.get("use_bias", True) else torch.zeros(out_channels, dtype=torch.float64)
            # A batch normalisation that only this convolution feeds is folded into it.
            users = consumers.get(name, [])
            if cfg.get("activation", "linear") == "linear" and len(users) == 1 and by_name[users[0]]["class_name"] == "BatchNormalization":
                bn = by_name[users[0]]
                scale, shift = self._batch_norm(bn)
                weight = weight * scale.reshape(-1, 1, 1, 1)
                bias = bias * scale + shift
                folded.add(bn["name"])
                step["name"] = bn["name"]
            step.update(weight=self._param(name + "_w", weight.float()), bias=self._param(name + "_b", bias.float()),
                        stride=list(cfg.get("strides", [1, 1])), dilation=list(cfg.get("dilation_rate", [1, 1])),
                        padding=cfg["padding"].upper(), groups=groups, activation=cfg.get("activation", "linear"))
            if step["name"] != name:
                # The convolution's own name stays reachable for layers that name it.
                step["alias"] = name
        elif kind == "BatchNormalization":
            if cfg.get("axis", -1) not in (-1, 3, [3], [-1]):
                raise TfjsError(f"batch normalisation {name} is not over channels")
            scale, shift = self._batch_norm(layer)
            step.update(scale=self._param(name + "_s", scale.float()), shift=self._param(name + "_t", shift.float()))
        elif kind == "Dense":
            kernel = take(name + "/kernel")
            step["weight"] = self._param(name + "_w", torch.from_numpy(np.ascontiguousarray(kernel.T)))
            step["bias"] = self._param(name + "_b", take(name + "/bias")) if cfg.get("use_bias", True) else None
            step["activation"] = cfg.get("activation", "linear")
        elif kind == "ReLU":
            if cfg.get("negative_slope", 0) or cfg.get("threshold", 0):
                raise TfjsError(f"ReLU {name} with a slope or threshold is not supported")
            step["max"] = cfg.get("max_value")
        elif kind == "Activation":
            step["activation"] = cfg["activation"]
        elif kind == "ZeroPadding2D":
            pad = cfg["padding"]
            if isinstance(pad, int):
                pad = [[pad, pad], [pad, pad]]
            elif isinstance(pad[0], int):
                pad = [[pad[0], pad[0]], [pad[1], pad[1]]]
            step["pads"] = (pad[1][0], pad[1][1], pad[0][0], pad[0][1])
        elif kind in ("AveragePooling2D", "MaxPooling2D"):
            step.update(pool="avg" if kind.startswith("Average") else "max", kernel=list(cfg["pool_size"]),
                        stride=list(cfg.get("strides") or cfg["pool_size"]), padding=cfg["padding"].upper())
        elif kind in ("GlobalAveragePooling2D", "Flatten", "Add", "Multiply", "Concatenate", "Dropout"):
            if kind == "Concatenate":
                step["axis"] = cfg.get("axis", -1)
        else:
            raise TfjsError(f"layer {name} of class {kind} is not supported")
        if cfg.get("data_format", "channels_last") != "channels_last":
            raise TfjsError(f"layer {name} is not channels-last")
        return step

    def _batch_norm(self, layer):
        name, cfg = layer["name"], layer["config"]
        take = self._source.take
        variance = torch.from_numpy(take(name + "/moving_variance")).double()
        mean = torch.from_numpy(take(name + "/moving_mean")).double()
        gamma = torch.from_numpy(take(name + "/gamma")).double() if cfg.get("scale", True) else torch.ones_like(mean)
        beta = torch.from_numpy(take(name + "/beta")).double() if cfg.get("center", True) else torch.zeros_like(mean)
        scale = gamma / torch.sqrt(variance + float(cfg.get("epsilon", 1e-3)))
        return scale, beta - mean * scale

    def _reachable(self):
        producers = {}
        for step in self._steps:
            producers[step["name"]] = step
            if "alias" in step:
                producers[step["alias"]] = step
        needed, stack = set(), list(self._outputs)
        while stack:
            name = stack.pop()
            if name in self._inputs or name not in producers or producers[name]["name"] in needed:
                continue
            step = producers[name]
            needed.add(step["name"])
            stack.extend(step["inputs"])
        return needed

    def forward(self, x):
        values = {self._inputs[0]: x}
        for step in self._steps:
            args = [values[name] for name in step["inputs"]]
            values[step["name"]] = self._run(step, args)
            if "alias" in step:
                values[step["alias"]] = values[step["name"]]
        outputs = [values[name] for name in self._outputs]
        return outputs[0] if len(outputs) == 1 else tuple(outputs)

    def _run(self, step, args):
        kind = step["kind"]
        x = args[0]
        if kind in ("Conv2D", "DepthwiseConv2D"):
            y = _conv(x, getattr(self, step["weight"]), getattr(self, step["bias"]), step["stride"], step["padding"],
                      step["dilation"], step["groups"])
            return _activate(y, step["activation"])
        if kind == "BatchNormalization":
            shape = (1, -1, 1, 1) if x.dim() == 4 else (1, -1)
            return x * getattr(self, step["scale"]).reshape(shape) + getattr(self, step["shift"]).reshape(shape)
        if kind == "Dense":
            bias = getattr(self, step["bias"]) if step["bias"] else None
            return _activate(F.linear(x, getattr(self, step["weight"]), bias), step["activation"])
        if kind == "ReLU":
            return torch.clamp(x, 0.0, float(step["max"])) if step["max"] is not None else F.relu(x)
        if kind == "Activation":
            return _activate(x, step["activation"])
        if kind == "ZeroPadding2D":
            return F.pad(x, step["pads"])
        if kind in ("AveragePooling2D", "MaxPooling2D"):
            return _pool(x, step["pool"], step["kernel"], step["stride"], step["padding"])
        if kind == "GlobalAveragePooling2D":
            return x.mean(dim=(2, 3))
        if kind == "Flatten":
            return torch.flatten(_nhwc(x), 1)
        if kind == "Add":
            total = args[0]
            for other in args[1:]:
                total = total + other
            return total
        if kind == "Multiply":
            total = args[0]
            for other in args[1:]:
                total = total * other
            return total
        if kind == "Concatenate":
            axis = step["axis"]
            if x.dim() == 4:
                axis = {-1: 1, 3: 1, 1: 2, 2: 3}[axis]
            return torch.cat(args, dim=axis)
        if kind == "Dropout":
            return x
        raise TfjsError(f"layer class {kind} is not supported")


# ---------------------------------------------------------------- graph models


def _attr(node, key, default=None):
    value = node.get("attr", {}).get(key)
    if value is None:
        return default
    if "list" in value:
        items = value["list"]
        if "i" in items:
            return [int(v) for v in items["i"]]
        if "s" in items:
            return [_text(v) for v in items["s"]]
        if "f" in items:
            return [float(v) for v in items["f"]]
        return []
    if "s" in value:
        return _text(value["s"])
    if "i" in value:
        return int(value["i"])
    if "f" in value:
        return float(value["f"])
    if "b" in value:
        return bool(value["b"])
    return default


def _text(encoded):
    import base64

    return base64.b64decode(encoded).decode()


_NCHW_AXIS = {0: 0, 1: 2, 2: 3, 3: 1, -1: 1, -2: 3, -3: 2, -4: 0}


class GraphModel(torch.nn.Module):
    """A TensorFlow graph of a tfjs "graph" model, on NCHW input. Outputs are named graph nodes."""

    def __init__(self, topology, weights, inputs, outputs):
        super().__init__()
        self._nodes = {node["name"]: node for node in topology["node"]}
        self._inputs = inputs
        self._outputs = outputs
        source = WeightSource(weights)
        self._consts = {}
        for name, node in self._nodes.items():
            if node["op"] == "Const":
                self._consts[name] = source.take(name)
        source.check_all_used()
        self._buffers_of = {}
        for index, (name, value) in enumerate(self._consts.items()):
            if value.dtype == np.float32:
                key = "c_" + str(index)
                self.register_buffer(key, torch.from_numpy(np.ascontiguousarray(value)))
                self._buffers_of[name] = key
        # Convolution filters in torch's layout, made once.
        self._filters = {}
        for name, node in self._nodes.items():
            if node["op"] in ("Conv2D", "_FusedConv2D", "DepthwiseConv2dNative", "FusedDepthwiseConv2dNative"):
                kernel = self._consts[self._input_names(node)[1]]
                depthwise = "Depthwise" in node["op"]
                key = "f_" + str(len(self._filters))
                self.register_buffer(key, _depthwise_weight(kernel) if depthwise else _conv_weight(kernel))
                self._filters[name] = (key, kernel.shape[3] if depthwise else 1)
        self._check_ops()

    def _check_ops(self):
        seen, stack = set(), [o.split(":")[0] for o in self._outputs]
        while stack:
            name = stack.pop()
            if name in seen:
                continue
            seen.add(name)
            node = self._nodes.get(name)
            if node is None:
                raise TfjsError(f"the graph has no node {name}")
            if node["op"] not in self._OPS and node["op"] not in ("Const", "Placeholder"):
                raise TfjsError(f"graph operation {node['op']} (node {name}) is not supported")
            stack.extend(self._input_names(node))

    @staticmethod
    def _input_names(node):
        return [i.split(":")[0] for i in node.get("input", []) if not i.startswith("^")]

    def forward(self, x):
        values = {self._inputs[0]: (x, "nchw")}
        results = [self._value(name.split(":")[0], values) for name in self._outputs]
        tensors = [self._plain(v) for v in results]
        return tensors[0] if len(tensors) == 1 else tuple(tensors)

    # A value is (tensor, layout): "nchw" for 4-D activations kept channels-first, "plain" else.
    def _value(self, name, values):
        if name in values:
            return values[name]
        node = self._nodes[name]
        if node["op"] == "Const":
            key = self._buffers_of.get(name)
            tensor = getattr(self, key) if key else torch.from_numpy(self._consts[name])
            value = (tensor, "const")
        else:
            args = [self._value(i, values) for i in self._input_names(node)]
            value = getattr(self, "_op_" + self._OPS[node["op"]])(node, args)
        values[name] = value
        return value

    def _const(self, node_name):
        return self._consts[node_name]

    @staticmethod
    def _plain(value):
        tensor, layout = value
        return _nhwc(tensor) if layout == "nchw" else tensor

    @staticmethod
    def _align(a, b):
        """Two operands of an elementwise operation, a channels-first one's partner reshaped to it."""
        (ta, la), (tb, lb) = a, b
        if la == "nchw" and lb != "nchw":
            return ta, GraphModel._to_channels(tb), "nchw"
        if lb == "nchw" and la != "nchw":
            return GraphModel._to_channels(ta), tb, "nchw"
        return ta, tb, la if la != "const" else lb

    @staticmethod
    def _to_channels(t):
        if t.dim() == 0 or t.numel() == 1:
            return t.reshape(())
        if t.dim() == 1:
            return t.reshape(1, -1, 1, 1)
        if t.dim() == 4:
            return t.permute(0, 3, 1, 2)
        raise TfjsError(f"cannot broadcast a tensor of shape {list(t.shape)} against a channels-last image")

    _OPS = {
        "Identity": "identity", "Conv2D": "conv", "_FusedConv2D": "conv", "DepthwiseConv2dNative": "depthwise",
        "FusedDepthwiseConv2dNative": "depthwise", "Add": "add", "AddV2": "add", "BiasAdd": "add", "Sub": "sub",
        "Mul": "mul", "RealDiv": "div", "Maximum": "maximum", "Minimum": "minimum", "Relu": "relu", "Relu6": "relu6",
        "Sigmoid": "sigmoid", "Tanh": "tanh", "Softmax": "softmax", "Abs": "abs", "Rsqrt": "rsqrt", "Prelu": "prelu",
        "MaxPool": "maxpool", "AvgPool": "avgpool", "Mean": "mean", "Pad": "pad", "PadV2": "pad", "Reshape": "reshape",
        "ConcatV2": "concat", "Squeeze": "squeeze", "MatMul": "matmul", "_FusedMatMul": "matmul",
        "StridedSlice": "strided_slice",
    }

    def _op_identity(self, node, args):
        return args[0]

    def _fused(self, node, y, layout, extra):
        ops = _attr(node, "fused_ops", [])
        bias_shape = (1, -1, 1, 1) if layout == "nchw" else (1, -1)
        for op in ops:
            if op == "BiasAdd":
                y = y + extra.pop(0).reshape(bias_shape)
            elif op == "Relu":
                y = F.relu(y)
            elif op == "Relu6":
                y = torch.clamp(y, 0.0, 6.0)
            elif op == "Sigmoid":
                y = torch.sigmoid(y)
            elif op == "Elu":
                y = F.elu(y)
            elif op == "Prelu":
                alpha = extra.pop(0)
                y = torch.where(y >= 0, y, y * alpha.reshape(bias_shape))
            elif op == "LeakyRelu":
                y = F.leaky_relu(y, _attr(node, "leakyrelu_alpha", 0.2))
            else:
                raise TfjsError(f"fused operation {op} in {node['name']} is not supported")
        return y

    def _op_conv(self, node, args):
        x, _ = args[0]
        if _attr(node, "data_format", "NHWC") != "NHWC":
            raise TfjsError(f"{node['name']} is not NHWC")
        weight = getattr(self, self._filters[node["name"]][0])
        strides, dilations = _attr(node, "strides"), _attr(node, "dilations", [1, 1, 1, 1])
        y = _conv(x, weight, None, strides[1:3], _attr(node, "padding"), dilations[1:3],
                  explicit=_attr(node, "explicit_paddings"))
        return self._fused(node, y, "nchw", [a[0] for a in args[2:]]), "nchw"

    def _op_depthwise(self, node, args):
        x, _ = args[0]
        key, multiplier = self._filters[node["name"]]
        weight = getattr(self, key)
        strides, dilations = _attr(node, "strides"), _attr(node, "dilations", [1, 1, 1, 1])
        y = _conv(x, weight, None, strides[1:3], _attr(node, "padding"), dilations[1:3],
                  groups=weight.shape[0] // multiplier, explicit=_attr(node, "explicit_paddings"))
        return self._fused(node, y, "nchw", [a[0] for a in args[2:]]), "nchw"

    def _binary(self, args, fn):
        a, b, layout = self._align(args[0], args[1])
        return fn(a, b), layout

    def _op_add(self, node, args):
        return self._binary(args, lambda a, b: a + b)

    def _op_sub(self, node, args):
        return self._binary(args, lambda a, b: a - b)

    def _op_mul(self, node, args):
        return self._binary(args, lambda a, b: a * b)

    def _op_div(self, node, args):
        return self._binary(args, lambda a, b: a / b)

    def _op_maximum(self, node, args):
        return self._binary(args, torch.maximum)

    def _op_minimum(self, node, args):
        return self._binary(args, torch.minimum)

    def _op_relu(self, node, args):
        return F.relu(args[0][0]), args[0][1]

    def _op_relu6(self, node, args):
        return torch.clamp(args[0][0], 0.0, 6.0), args[0][1]

    def _op_sigmoid(self, node, args):
        return torch.sigmoid(args[0][0]), args[0][1]

    def _op_tanh(self, node, args):
        return torch.tanh(args[0][0]), args[0][1]

    def _op_abs(self, node, args):
        return torch.abs(args[0][0]), args[0][1]

    def _op_rsqrt(self, node, args):
        return torch.rsqrt(args[0][0]), args[0][1]

    def _op_softmax(self, node, args):
        x, layout = args[0]
        return torch.softmax(x, dim=1 if layout == "nchw" else -1), layout

    def _op_prelu(self, node, args):
        x, alpha, layout = self._align(args[0], args[1])
        return torch.where(x >= 0, x, x * alpha), layout

    def _pool(self, node, args, kind):
        x, layout = args[0]
        if layout != "nchw":
            raise TfjsError(f"{node['name']} pools a tensor that is not an image")
        ksize, strides = _attr(node, "ksize"), _attr(node, "strides")
        return _pool(x, kind, ksize[1:3], strides[1:3], _attr(node, "padding")), "nchw"

    def _op_maxpool(self, node, args):
        return self._pool(node, args, "max")

    def _op_avgpool(self, node, args):
        return self._pool(node, args, "avg")

    def _op_mean(self, node, args):
        x, layout = args[0]
        axes = [int(a) for a in np.atleast_1d(args[1][0].numpy())]
        keep = _attr(node, "keep_dims", False)
        if layout == "nchw":
            if not keep:
                # Averaging over all image axes leaves the channels in NHWC order too.
                return torch.mean(_nhwc(x), dim=axes), "plain"
            return torch.mean(x, dim=[_NCHW_AXIS[a] for a in axes], keepdim=True), "nchw"
        return torch.mean(x, dim=axes, keepdim=keep), layout

    def _op_pad(self, node, args):
        x, layout = args[0]
        pads = args[1][0].numpy().astype(int).tolist()
        value = float(args[2][0]) if len(args) > 2 else 0.0
        if layout == "nchw":
            (n0, n1), (h0, h1), (w0, w1), (c0, c1) = pads
            return F.pad(x, (w0, w1, h0, h1, c0, c1, n0, n1), value=value), "nchw"
        flat = []
        for before, after in reversed(pads):
            flat += [before, after]
        return F.pad(x, tuple(flat), value=value), layout

    def _op_reshape(self, node, args):
        x = self._plain(args[0])
        shape = [int(s) for s in args[1][0].numpy().reshape(-1)]
        # The graph was written for one image; its leading 1 is the batch.
        if shape and shape[0] == 1 and x.dim() > 0:
            return x.reshape([x.shape[0]] + shape[1:]), "plain"
        return x.reshape(shape), "plain"

    def _op_concat(self, node, args):
        axis = int(args[-1][0])
        parts = args[:-1]
        if all(layout == "nchw" for _, layout in parts):
            return torch.cat([t for t, _ in parts], dim=_NCHW_AXIS[axis]), "nchw"
        return torch.cat([self._plain(p) for p in parts], dim=axis), "plain"

    def _op_squeeze(self, node, args):
        x = self._plain(args[0])
        dims = _attr(node, "squeeze_dims", []) or [i for i, s in enumerate(x.shape) if s == 1]
        for d in sorted((d % x.dim() for d in dims), reverse=True):
            x = x.squeeze(d)
        return x, "plain"

    def _op_matmul(self, node, args):
        a, b = self._plain(args[0]), args[1][0]
        if _attr(node, "transpose_a", False):
            a = a.t()
        if _attr(node, "transpose_b", False):
            b = b.t()
        return self._fused(node, torch.matmul(a, b), "plain", [x[0] for x in args[2:]]), "plain"

    def _op_strided_slice(self, node, args):
        x = self._plain(args[0])
        begin, end, strides = (a[0].numpy().astype(int).tolist() for a in args[1:4])
        if _attr(node, "ellipsis_mask", 0) or _attr(node, "new_axis_mask", 0):
            raise TfjsError(f"{node['name']} uses a slice form that is not supported")
        begin_mask, end_mask = _attr(node, "begin_mask", 0), _attr(node, "end_mask", 0)
        shrink = _attr(node, "shrink_axis_mask", 0)
        index = []
        for axis, (b, e, s) in enumerate(zip(begin, end, strides)):
            if shrink & (1 << axis):
                index.append(b)
            else:
                index.append(slice(None if begin_mask & (1 << axis) else b, None if end_mask & (1 << axis) else e, s))
        return x[tuple(index)], "plain"


def load_layers_model(model_json, read_shard, outputs=None):
    """A Keras layers model; `outputs` names other layers to end at (weights past them unused)."""
    weights = read_weights(model_json["weightsManifest"], read_shard)
    return KerasModel(model_json["modelTopology"], weights, outputs).eval()


def load_graph_model(model_json, read_shard, outputs):
    """A graph model ending at the named nodes, in the order given."""
    weights = read_weights(model_json["weightsManifest"], read_shard)
    inputs = [n["name"] for n in model_json["modelTopology"]["node"] if n["op"] == "Placeholder"]
    if len(inputs) != 1:
        raise TfjsError("the graph must have one input")
    return GraphModel(model_json["modelTopology"], weights, inputs, outputs).eval()


def to_torchscript(module, example):
    """The module traced on an example input and frozen, ready for torch.jit.save."""
    with torch.no_grad():
        traced = torch.jit.trace(module, example, check_trace=False)
    return torch.jit.freeze(traced.eval())
