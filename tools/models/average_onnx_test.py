#!/usr/bin/python3
"""Checks the checkpoint averaging: the float weights are averaged, everything else is kept, and
models that are not one graph are refused.

    /usr/bin/python3 -m unittest tools/models/average_onnx_test.py
"""

import os
import sys
import unittest

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import average_onnx  # noqa: E402


def tiny(w, shape=(1, 4), op="MatMul", out_name="output", bias=None):
    """input [1, 2] -> op with w -> reshape to `shape` (+ bias when given)."""
    inits = [numpy_helper.from_array(np.asarray(w, np.float32), "w"),
             numpy_helper.from_array(np.asarray(shape, np.int64), "shape")]
    nodes = [helper.make_node(op, ["input", "w"], ["h"]),
             helper.make_node("Reshape", ["h", "shape"], [out_name if bias is None else "r"])]
    if bias is not None:
        inits.append(numpy_helper.from_array(np.asarray(bias, np.float16), "b"))
        nodes.append(helper.make_node("Add", ["r", "b"], [out_name]))
    graph = helper.make_graph(nodes, "tiny", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 2])],
                              [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, ["rows", "cols"])], inits)
    return helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])


def weights(model):
    return {i.name: numpy_helper.to_array(i) for i in model.graph.initializer}


class Average(unittest.TestCase):
    def test_means_the_float_weights_and_keeps_the_rest(self):
        a = tiny([[1, 2, 3, 4], [5, 6, 7, 8]], bias=[0.5, 1, 1, 1])
        b = tiny([[3, 2, 1, 0], [1e-3, 6, 7, -8]], bias=[1.5, 1, 2, 1])
        c = tiny([[2, 2, 2, 2], [0, 6, 7, 0]], bias=[1.0, 1, 0, 1])
        out = average_onnx.average([a, b, c])
        onnx.checker.check_model(out)
        got = weights(out)
        np.testing.assert_allclose(got["w"], [[2, 2, 2, 2], [(5 + 1e-3) / 3, 6, 7, 0]], rtol=1e-6)
        self.assertEqual(got["w"].dtype, np.float32)
        self.assertEqual(got["b"].dtype, np.float16)           # stored in the inputs' type
        np.testing.assert_array_equal(got["b"], np.asarray([1, 1, 1, 1], np.float16))
        np.testing.assert_array_equal(got["shape"], [1, 4])    # not a weight: copied
        self.assertEqual(out.graph.node, a.graph.node)
        self.assertEqual(out.graph.input, a.graph.input)
        self.assertEqual(out.graph.output, a.graph.output)
        # The inputs are left as they were.
        np.testing.assert_array_equal(weights(a)["w"], [[1, 2, 3, 4], [5, 6, 7, 8]])

    def test_one_model_comes_back_unchanged(self):
        a = tiny([[1, 2, 3, 4], [5, 6, 7, 8]])
        out = average_onnx.average([a])
        self.assertEqual(out.SerializeToString(deterministic=True), a.SerializeToString(deterministic=True))

    def test_refuses_models_that_are_not_one_graph(self):
        base = tiny([[1, 2, 3, 4], [5, 6, 7, 8]])
        cases = [
            ("another operator", tiny([[1, 2, 3, 4], [5, 6, 7, 8]], op="Add")),
            ("another weight shape", tiny([[1, 2], [5, 6]], shape=(1, 2))),
            ("another output name", tiny([[1, 2, 3, 4], [5, 6, 7, 8]], out_name="scores")),
            ("another integer initializer", tiny([[1, 2, 3, 4], [5, 6, 7, 8]], shape=(4, 1))),
            ("a node more", tiny([[1, 2, 3, 4], [5, 6, 7, 8]], bias=[0, 0, 0, 0])),
            ("a weight that is not a number", tiny([[1, 2, 3, 4], [5, np.nan, 7, 8]])),
            ("a weight that is infinite", tiny([[1, 2, 3, 4], [5, np.inf, 7, 8]])),
        ]
        for name, other in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    average_onnx.average([base, other])
        with self.assertRaises(ValueError):
            average_onnx.average([])


if __name__ == "__main__":
    unittest.main()
