#!/usr/bin/env bash
# Runs LlmBench and the reference implementation on the same models and prompt, and prints
# the ratios. Builds the models first when the test cache lacks them (through the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target LlmBench >/dev/null
cache=${CORVANE_MODEL_CACHE:-$HOME/.cache/corvane-test-models}
if ! ls -d "$cache"/reference/smollm2-* >/dev/null 2>&1 || ! ls -d "$cache"/reference/tiny-qwen3-* >/dev/null 2>&1; then
  ctest --test-dir build -R 'GreedyAgainstReference' >/dev/null
fi
for kind in tiny-qwen3 smollm2; do
  folder=$(ls -d "$cache"/reference/"$kind"-* | tail -1)
  prompt=$(.venv/bin/python -c "import json,sys; print(json.dumps(json.load(open(sys.argv[1]))['prompt']))" "$folder/reference.json")
  echo "== $kind"
  ours=$(build/bench/LlmBench "$folder" "$prompt")
  echo "$ours"
  theirs=$(.venv/bin/python bench/mlx_lm_throughput.py "$folder" "$prompt" 2>/dev/null | grep '^mlx-lm')
  echo "$theirs"
  .venv/bin/python - "$ours" "$theirs" <<'PY'
import json, sys
ours = json.loads(sys.argv[1].splitlines()[0].split(" ", 1)[1])
theirs = json.loads(sys.argv[2].split(" ", 1)[1])
print("ratio prefill %.2f decode %.2f" % (ours["prefill_tps"] / theirs["prefill_tps"], ours["decode_tps"] / theirs["decode_tps"]))
PY
done
