"""The onnxruntime peer of bench/SileroBench: the same ONNX file on one thread over a raw
float32 16 kHz file, window by window (512 samples with 64 of context, the state carried).
Prints JSON: wall seconds of the loop, of the same loop without the model, and the
probabilities' sum (to check both ran alike).

    python bench/silero_peer.py <model.onnx> <samples.f32>
"""
import json
import sys
import time

import numpy as np
import onnxruntime


def main():
    model, raw = sys.argv[1], sys.argv[2]
    samples = np.fromfile(raw, dtype=np.float32)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    options.execution_mode = onnxruntime.ExecutionMode.ORT_SEQUENTIAL
    session = onnxruntime.InferenceSession(model, options, providers=["CPUExecutionProvider"])
    state = np.zeros((2, 1, 128), dtype=np.float32)
    context = np.zeros((1, 64), dtype=np.float32)
    sr = np.array(16000, dtype=np.int64)
    windows = len(samples) // 512
    total = 0.0
    start = time.perf_counter()
    for i in range(windows):
        window = samples[None, i * 512:(i + 1) * 512]
        x = np.concatenate([context, window], axis=1)
        prob, state = session.run(None, {"input": x, "state": state, "sr": sr})
        total += float(prob[0, 0])
        context = window[:, -64:]
    seconds = time.perf_counter() - start
    # The same loop without the model: what Python itself adds per window.
    start = time.perf_counter()
    context = np.zeros((1, 64), dtype=np.float32)
    for i in range(windows):
        window = samples[None, i * 512:(i + 1) * 512]
        x = np.concatenate([context, window], axis=1)
        context = window[:, -64:]
    loop = time.perf_counter() - start
    print(json.dumps({"seconds": seconds, "loop_seconds": loop, "windows": windows, "sum": total}))


if __name__ == "__main__":
    main()
