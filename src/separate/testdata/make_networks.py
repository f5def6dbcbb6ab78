#!/usr/bin/python3
"""Writes the tiny separation networks used by the tests (run with Debian's python3-onnx).

identity.onnx     returns its input
half.onnx         returns its input times 0.5
short_frames.onnx drops the last frame: output [batch, 4, 2048, 255]
three_dims.onnx   output with three dimensions: [batch * 4, 2048, 256]
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def network(name, nodes, out_shape, initializers=()):
    graph = helper.make_graph(
        nodes,
        name,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["batch", 4, 2048, 256])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, out_shape)],
        initializer=list(initializers),
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="melodara-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(HERE, name + ".onnx"))


def const(name, dtype, values, dims):
    return helper.make_tensor(name, dtype, dims, values)


network("identity", [helper.make_node("Identity", ["input"], ["output"])], ["batch", 4, 2048, 256])
network("half", [helper.make_node("Mul", ["input", "half"], ["output"])], ["batch", 4, 2048, 256],
        [const("half", TensorProto.FLOAT, [0.5], [])])
network("short_frames", [helper.make_node("Slice", ["input", "starts", "ends", "axes"], ["output"])],
        ["batch", 4, 2048, 255],
        [const("starts", TensorProto.INT64, [0], [1]), const("ends", TensorProto.INT64, [255], [1]),
         const("axes", TensorProto.INT64, [3], [1])])
network("three_dims", [helper.make_node("Reshape", ["input", "shape"], ["output"])], [None, 2048, 256],
        [const("shape", TensorProto.INT64, [-1, 2048, 256], [3])])
