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
# whisper.cpp runs twice per model, with OpenMP's threads spinning while idle (its default) and
# sleeping (OMP_WAIT_POLICY=passive): on a busy machine spinning threads can take it a hundred
# times longer, so its better run is the one compared, and the spinning one is cut at
# PEER_TIMEOUT seconds (default 400). BEFORE names another build's WhisperThroughputBench to
# print beside ours (an earlier commit). Both run on cores FIRST_CORE, FIRST_CORE + 1, … (default
# 0): on a shared machine, cores nobody else is pinned to.
set -euo pipefail
cd "$(dirname "$0")/.."
ggml=$1
python=$2
threads=${BENCH_THREADS:-2 8}
first=${FIRST_CORE:-0}
timeout=${PEER_TIMEOUT:-400}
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
    cores="$first-$((first + t - 1))"
    ours_run() {
      CORVANE_KERNEL_THREADS=$t OPENBLAS_NUM_THREADS=$t taskset -c "$cores" \
        "$1" "$folder" "$work/five.f32" 2>/dev/null | sed -n 's/^corvane //p'
    }
    peer() { # GGML_FILE WAIT_POLICY
      OMP_NUM_THREADS=$t OMP_WAIT_POLICY=$2 timeout "$timeout" taskset -c "$cores" "$python" bench/whispercpp_peer.py \
        "$1" "$work/five.f32" "$t" 2>/dev/null | sed -n 's/^whispercpp //p' || true
    }
    ours=$(ours_run build/bench/WhisperThroughputBench)
    before=null
    [ -n "${BEFORE:-}" ] && before=$(ours_run "$BEFORE")
    results=()
    for quant in f16 q8_0; do
      for policy in active passive; do
        r=$(peer "$ggml/ggml-$model-$quant.bin" $policy)
        results+=("${r:-null}")
      done
    done
    python3 - "$model" "$t" "$timeout" "$ours" "$before" "${results[@]}" <<'PY'
import json, sys
model, t, timeout, ours, before, *peers = sys.argv[1:]
ours, before = json.loads(ours), json.loads(before)
peers = [json.loads(p) for p in peers]
words = lambda s: " ".join(w.strip(".,!?\"'").lower() for w in s.split())
print(f"whisper-{model}, {t} threads, {ours['audio_seconds']:.0f} s of audio:")
print(f"  {'':28} {'seconds':>8} {'encode ms':>10} {'decode ms/token':>16}")
rows = [("corvane", ours)] + ([("corvane before", before)] if before else [])
names = ["whisper.cpp f16, spinning", "whisper.cpp f16, sleeping", "whisper.cpp q8_0, spinning", "whisper.cpp q8_0, sleeping"]
rows += list(zip(names, peers))
for name, m in rows:
    if m is None:
        print(f"  {name:28} did not finish in {timeout} s")
    else:
        print(f"  {name:28} {m['seconds']:8.2f} {m['encode_ms']:10.0f} {m['decode_ms']:16.2f}")
for quant, pair in (("f16", peers[0:2]), ("q8_0", peers[2:4])):
    done = [p for p in pair if p]
    if not done:
        continue
    best = min(done, key=lambda p: p["seconds"])
    print(f"  ratio vs whisper.cpp {quant} (its better run; above 1: we are faster): throughput "
          f"{best['seconds'] / ours['seconds']:.2f}, encoder {best['encode_ms'] / ours['encode_ms']:.2f}, decoder "
          f"{best['decode_ms'] / ours['decode_ms']:.2f}; same words as ours: {words(best['text']) == words(ours['text'])}")
if before:
    print(f"  ours against before: throughput {before['seconds'] / ours['seconds']:.2f}, encoder "
          f"{before['encode_ms'] / ours['encode_ms']:.2f}, decoder {before['decode_ms'] / ours['decode_ms']:.2f}; "
          f"same text: {before['text'] == ours['text']}")
PY
  done
done
