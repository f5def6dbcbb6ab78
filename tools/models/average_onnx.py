#!/usr/bin/python3
"""Averages the weights of checkpoints of one training run into a new model file.

    /usr/bin/python3 tools/models/average_onnx.py OUT.onnx IN1.onnx IN2.onnx ...

Every input must be the same graph: the same nodes (operators, inputs, outputs, attributes),
the same graph inputs and outputs, and the same initializers by name, type and shape. The
floating-point initializers of OUT are the mean of the inputs' (computed in float64, stored in
the inputs' type); every other initializer (shapes, indices) must be equal in all inputs and is
copied. The graph of the first input is written with the averaged initializers, so OUT keeps
its contract exactly.
"""

import sys

import numpy as np


def _graph_without_weights(model):
    """The graph with its initializers' values left out, as bytes, to compare two models."""
    import onnx
    g = onnx.GraphProto()
    g.CopyFrom(model.graph)
    for init in g.initializer:
        init.ClearField("raw_data")
        for field in ("float_data", "double_data", "int32_data", "int64_data", "uint64_data"):
            init.ClearField(field)
    return g.SerializeToString(deterministic=True)


def average(models):
    """Returns a new ModelProto: the first of `models` with the mean of their float weights.
    Raises ValueError when the models are not one graph."""
    import onnx
    from onnx import numpy_helper
    if not models:
        raise ValueError("no model to average")
    first = models[0]
    shape = _graph_without_weights(first)
    for k, m in enumerate(models[1:], 1):
        if _graph_without_weights(m) != shape:
            raise ValueError("model %d is not the same graph as model 0" % k)
    out = onnx.ModelProto()
    out.CopyFrom(first)
    arrays = [{i.name: numpy_helper.to_array(i) for i in m.graph.initializer} for m in models]
    for init in out.graph.initializer:
        values = [a[init.name] for a in arrays]
        if np.issubdtype(values[0].dtype, np.floating):
            if not all(np.all(np.isfinite(v)) for v in values):
                raise ValueError("initializer %s is not finite in some model" % init.name)
            mean = np.mean(np.stack([v.astype(np.float64) for v in values]), axis=0)
            new = numpy_helper.from_array(mean.astype(values[0].dtype), init.name)
        else:
            if any(not np.array_equal(v, values[0]) for v in values[1:]):
                raise ValueError("initializer %s (%s) differs between the models" % (init.name, values[0].dtype))
            continue
        init.CopyFrom(new)
    return out


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    import onnx
    models = [onnx.load(p) for p in sys.argv[2:]]
    out = average(models)
    onnx.checker.check_model(out)
    onnx.save(out, sys.argv[1])
    print("averaged %d models into %s" % (len(models), sys.argv[1]))


if __name__ == "__main__":
    main()
