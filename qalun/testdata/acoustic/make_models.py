#!/usr/bin/python3
"""Writes the tiny acoustic-model fixtures of the aligner's tests (run with Debian's python3,
which has python3-onnx):

  frames.onnx      input [1, N] -> logits [1, N // 320, 34]: frame f reads sample 320 f + 319,
                   and channel c scores -(sample - c)^2, so a frame whose sample holds c has c
                   as its most probable symbol.
  vocab33.onnx     the same with 33 channels.
  int_output.onnx  the same with its logits cast to 64-bit integers.
"""
import os

import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))


def frames_model(channels, cast_to_int=False):
    nodes = [
        helper.make_node("Slice", ["input", "starts", "ends", "axes", "steps"], ["picked"]),
        helper.make_node("Unsqueeze", ["picked", "last_axis"], ["column"]),
        helper.make_node("Sub", ["column", "channels"], ["diff"]),
        helper.make_node("Mul", ["diff", "diff"], ["square"]),
        helper.make_node("Neg", ["square"], ["logits" if not cast_to_int else "float_logits"]),
    ]
    out_type = TensorProto.FLOAT
    if cast_to_int:
        nodes.append(helper.make_node("Cast", ["float_logits"], ["logits"], to=TensorProto.INT64))
        out_type = TensorProto.INT64
    inits = [
        helper.make_tensor("starts", TensorProto.INT64, [1], [319]),
        helper.make_tensor("ends", TensorProto.INT64, [1], [2**62]),
        helper.make_tensor("axes", TensorProto.INT64, [1], [1]),
        helper.make_tensor("steps", TensorProto.INT64, [1], [320]),
        helper.make_tensor("last_axis", TensorProto.INT64, [1], [2]),
        helper.make_tensor("channels", TensorProto.FLOAT, [channels], [float(c) for c in range(channels)]),
    ]
    graph = helper.make_graph(
        nodes,
        "frames",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, "samples"])],
        [helper.make_tensor_value_info("logits", out_type, [1, "frames", channels])],
        inits,
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="fixture")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def main():
    onnx.save(frames_model(34), os.path.join(HERE, "frames.onnx"))
    onnx.save(frames_model(33), os.path.join(HERE, "vocab33.onnx"))
    onnx.save(frames_model(34, cast_to_int=True), os.path.join(HERE, "int_output.onnx"))


if __name__ == "__main__":
    main()
