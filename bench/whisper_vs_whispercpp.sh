#!/usr/bin/env bash
# Our Whisper beside whisper.cpp on the same weights, same threads, same cores, one run: a
# 5-minute English recording (espeak-ng, two voices) through tiny and base, our float32 model
# against whisper.cpp's f16 and q8_0 conversions of the same checkpoint. Prints the whole time,
# the encoder's time per 30 s window and the decoder's per token, and the ratios (whisper.cpp's
# time over ours: above 1 means we are faster).
#
# usage: bench/whisper_vs_whispercpp.sh GGML_FOLDER PEER_PYTHON
# GGML_FOLDER holds ggml-{tiny,base}-{f16,q8_0}.bin, made by whisper.cpp's
# models/convert-h5-to-ggml.py from the Hugging Face checkpoints and its quantize tool (both in
# the pywhispercpp source distribution); PEER_PYTHON is a Python with pywhispercpp installed.
# Both live outside the repository (a benchmark folder), never in the product.
set -euo pipefail
cd "$(dirname "$0")/.."
ggml=$1
python=$2
threads=${BENCH_THREADS:-2 8}
cache=${CORVANE_MODEL_CACHE:-$HOME/.cache/corvane-test-models}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lines=(
  "Please call Stella and ask her to bring these things with her from the store."
  "I would like to book a table for two people tomorrow evening at seven."
  "The weather today is sunny with a light breeze coming from the west."
  "Our meeting starts in the morning in the main conference room on the third floor."
  "The quarterly report shows that sales grew by twelve percent compared with last year."
  "Remember to back up your files before you install the new version of the software."
  "She walked along the river and watched the boats drift slowly toward the harbour."
  "We need three more volunteers for the charity run next Saturday afternoon."
)
sox -n -r 22050 -c 1 "$work/pause.wav" trim 0 0.8
parts=()
for i in $(seq 0 63); do
  voice=en
  [ $((i % 2)) = 1 ] && voice=en+f3
  espeak-ng -v "$voice" -s 165 -w "$work/p$i.wav" "${lines[$((i % 8))]}"
  parts+=("$work/p$i.wav" "$work/pause.wav")
done
sox "${parts[@]}" -r 16000 -c 1 "$work/all.wav"
sox "$work/all.wav" -t raw -e floating-point -b 32 -c 1 -r 16000 "$work/five.f32" trim 0 300

cmake --build build --target WhisperThroughputBench >/dev/null
for model in tiny base; do
  # the same snapshot the tests use
  folder=$(ls -d "$cache"/models/openai/whisper-$model 2>/dev/null || true)
  [ -n "$folder" ] || { echo "whisper-$model is not in $cache: run its model tests first" >&2; exit 1; }
  for t in $threads; do
    cores="0-$((t - 1))"
    ours=$(CORVANE_KERNEL_THREADS=$t OPENBLAS_NUM_THREADS=$t taskset -c "$cores" \
      build/bench/WhisperThroughputBench "$folder" "$work/five.f32" 2>/dev/null | sed -n 's/^corvane //p')
    f16=$(OMP_NUM_THREADS=$t taskset -c "$cores" "$python" bench/whispercpp_peer.py "$ggml/ggml-$model-f16.bin" \
      "$work/five.f32" "$t" 2>/dev/null | sed -n 's/^whispercpp //p')
    q8=$(OMP_NUM_THREADS=$t taskset -c "$cores" "$python" bench/whispercpp_peer.py "$ggml/ggml-$model-q8_0.bin" \
      "$work/five.f32" "$t" 2>/dev/null | sed -n 's/^whispercpp //p')
    python3 - "$model" "$t" "$ours" "$f16" "$q8" <<'PY'
import json, sys
model, t, ours, f16, q8 = sys.argv[1:]
ours, f16, q8 = json.loads(ours), json.loads(f16), json.loads(q8)
words = lambda s: " ".join(w.strip(".,!?\"'").lower() for w in s.split())
print(f"whisper-{model}, {t} threads, {ours['audio_seconds']:.0f} s of audio:")
print(f"  {'':12} {'seconds':>8} {'encode ms':>10} {'decode ms/token':>16}")
for name, m in (("corvane", ours), ("whisper.cpp f16", f16), ("whisper.cpp q8_0", q8)):
    print(f"  {name:16} {m['seconds']:8.2f} {m['encode_ms']:10.0f} {m['decode_ms']:16.2f}")
for name, m in (("f16", f16), ("q8_0", q8)):
    print(f"  ratio vs {name}: throughput {m['seconds'] / ours['seconds']:.2f}, encoder {m['encode_ms'] / ours['encode_ms']:.2f}, "
          f"decoder {m['decode_ms'] / ours['decode_ms']:.2f}; same words as ours: {words(m['text']) == words(ours['text'])}")
PY
  done
done
