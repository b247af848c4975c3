#!/usr/bin/env bash
# Our language-model runtime beside llama.cpp on the same model, same threads, same cores, one
# run: our 4-bit against Q4_0 and our 8-bit against Q8_0, prefill of a 307-token prompt and
# 32 tokens decoded after it (llama.cpp's too: its decode runs with the prompt's depth in its
# cache). Prints the ratios (ours / llama.cpp), decode against the memory bound and the
# matrix-vector products of a whole decode step (weights from memory) against the read.
#
# usage: bench/llm_vs_llamacpp.sh MODELS_FOLDER [MODEL...]
# MODELS_FOLDER/<model>/ holds mlx-4/ and mlx-8/ (mlx_lm convert, group 64) and Q4_0.gguf,
# Q8_0.gguf (llama.cpp's converter and quantizer); LLAMA_BENCH names llama.cpp's llama-bench.
# Both are built outside the repository (a benchmark folder), never in the product.
# BENCH_THREADS (default "2 8") and BENCH_FIRST_CORE (default 0) choose the pinned cores;
# KERNEL_BENCH names another build of KernelBench (a copy kept from before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
shift
models=("$@")
[ ${#models[@]} -gt 0 ] || models=(SmolLM2-360M-Instruct SmolLM2-1.7B-Instruct)
llama=${LLAMA_BENCH:?set LLAMA_BENCH to llama.cpp\'s llama-bench}
threads=${BENCH_THREADS:-2 8}
prompt=307
bench=${KERNEL_BENCH:-build/bench/KernelBench}
[ -n "${KERNEL_BENCH:-}" ] || cmake --build build --target KernelBench >/dev/null
for model in "${models[@]}"; do
  for pair in 4:Q4_0 8:Q8_0; do
    bits=${pair%%:*}
    gguf=${pair##*:}
    for t in $threads; do
      first=${BENCH_FIRST_CORE:-0}
      cores="$first-$((first + t - 1))"
      ours=$(taskset -c "$cores" "$bench" "$root/$model/mlx-$bits" "$t" "$prompt" | sed -n 's/^corvane //p')
      # llama.cpp decodes at the same depth as ours: after the prompt's tokens in its cache.
      theirs=$( (taskset -c "$cores" "$llama" -m "$root/$model/$gguf.gguf" -p "$prompt" -n 0 -t "$t" -r 2 -o jsonl
                 taskset -c "$cores" "$llama" -m "$root/$model/$gguf.gguf" -p 0 -n 32 -d "$prompt" -t "$t" -r 2 -o jsonl) 2>/dev/null)
      python3 - "$model" "$bits" "$gguf" "$t" "$ours" "$theirs" <<'PY'
import json, sys
model, bits, gguf, t, ours, theirs = sys.argv[1:]
ours = json.loads(ours)
runs = [json.loads(line) for line in theirs.splitlines() if line.strip()]
pp = next(r["avg_ts"] for r in runs if r["n_prompt"] > 0 and r["n_gen"] == 0)
tg = next(r["avg_ts"] for r in runs if r["n_gen"] > 0 and r["n_prompt"] == 0)
print(f"{model} {bits}-bit vs {gguf}, {t} threads: prefill {ours['prefill_tps']:.1f} vs {pp:.1f} tok/s "
      f"(ratio {ours['prefill_tps'] / pp:.2f}); decode {ours['decode_tps']:.1f} vs {tg:.1f} tok/s "
      f"(ratio {ours['decode_tps'] / tg:.2f}); decode at {ours['decode_over_bound']:.0%} of the "
      f"{ours['decode_bound_tps']:.0f} tok/s bound ({ours['read_gbps']:.0f} GB/s read), llama.cpp at "
      f"{tg / ours['decode_bound_tps']:.0%}; a step's products from memory {ours['decode_products_gbps']:.1f} GB/s "
      f"({ours['decode_products_gbps'] / ours['read_gbps']:.0%} of the read); matrix-vector " +
      ", ".join(f"{m['matrix']} {m['ours_gbps']:.1f} GB/s ({m['ours_over_mlx']:.0f}x MLX)" for m in ours["matrix_vector"]) +
      "; prefill products " +
      ", ".join(f"{m['matrix']} {m['matrix_gmacs']:.0f} GMAC/s ({m['matrix_over_dot']:.2f}x the dot kernel)" for m in ours["prefill_products"]))
PY
    done
  done
done
