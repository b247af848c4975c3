"""whisper.cpp (pywhispercpp from PyPI) on one recording, for bench/whisper_vs_whispercpp.sh.

usage: whispercpp_peer.py GGML_MODEL RECORDING.f32 THREADS
Loads the model, runs a 3 s warm-up, then times the transcription in English (greedy, as
whisper.cpp does by default); prints one JSON line after "whispercpp " with the whole time, the
text, and whisper.cpp's own encoder time per window and decoder time per token.
"""
import json
import os
import re
import sys
import tempfile
import time

import _pywhispercpp as native
import numpy as np
from pywhispercpp.model import Model

model_path, recording, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
samples = np.fromfile(recording, dtype=np.float32)
model = Model(model_path, n_threads=threads, language="en", print_progress=False, print_realtime=False,
              redirect_whispercpp_logs_to=None)
model.transcribe(samples[: 16000 * 3])
native.whisper_reset_timings(model._ctx)
start = time.perf_counter()
segments = model.transcribe(samples)
seconds = time.perf_counter() - start
# whisper.cpp prints its timings on the C streams: catch both in a file.
with tempfile.TemporaryFile("w+") as capture:
    sys.stdout.flush()
    saved = os.dup(1), os.dup(2)
    os.dup2(capture.fileno(), 1)
    os.dup2(capture.fileno(), 2)
    native.whisper_print_timings(model._ctx)
    os.dup2(saved[0], 1)
    os.dup2(saved[1], 2)
    capture.seek(0)
    timings = capture.read()


def per_run(name):
    found = re.search(name + r" time =\s*([0-9.]+) ms /\s*([0-9]+) runs", timings)
    return float(found.group(1)) / max(1, int(found.group(2))) if found else None


print("whispercpp " + json.dumps({"seconds": seconds, "text": "".join(s.text for s in segments),
                                  "encode_ms": per_run("encode"), "decode_ms": per_run("decode")}))
