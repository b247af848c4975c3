#!/usr/bin/env python3
"""The reference implementation's prefill and decode throughput on a model folder and prompt,
measured the way LlmBench measures ours: 32 greedy tokens after one warm-up run.
usage: mlx_lm_throughput.py MODEL_FOLDER PROMPT_IDS_JSON"""
import json
import sys
import time

import mlx.core as mx
from mlx_lm import load
from mlx_lm.generate import generate_step
from mlx_lm.sample_utils import make_sampler


def run(model, prompt):
    start = time.perf_counter()
    first = None
    n = 0
    for _ in generate_step(mx.array(prompt), model, max_tokens=32, sampler=make_sampler(temp=0.0)):
        n += 1
        if first is None:
            first = time.perf_counter()
    end = time.perf_counter()
    return {"prompt_tokens": len(prompt), "prefill_tps": len(prompt) / (first - start),
            "decode_tps": (n - 1) / (end - first)}


model, _ = load(sys.argv[1])
prompt = json.loads(sys.argv[2])
run(model, prompt)
print("mlx-lm", json.dumps(run(model, prompt)))
