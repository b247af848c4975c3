#!/usr/bin/env bash
# Notes for a long meeting on the local runtime beside llama.cpp on the same model and the same
# token counts: NotesBench writes the notes (the parts and the merge) and reports each request's
# prompt and generated tokens; llama-bench then reads and generates those counts with the GGUF
# of the same model, and the script prints both times and their ratio (ours / llama.cpp).
#
# usage: bench/notes_bench.sh MLX_FOLDER GGUF [MINUTES]
# LLAMA_BENCH names llama.cpp's llama-bench (built outside the repository, never in the product);
# BENCH_THREADS (default 8) pins both to that many cores.
set -euo pipefail
cd "$(dirname "$0")/.."
mlx=$1
gguf=$2
minutes=${3:-60}
llama=${LLAMA_BENCH:?set LLAMA_BENCH to llama.cpp\'s llama-bench}
threads=${BENCH_THREADS:-8}
cores="0-$((threads - 1))"
cmake --build build --target NotesBench >/dev/null
ours=$(taskset -c "$cores" build/bench/NotesBench "$mlx" "$minutes" | tee /dev/stderr | tail -1)
python3 - "$llama" "$gguf" "$threads" "$cores" "$ours" <<'PY'
import json, subprocess, sys
llama, gguf, threads, cores, ours = sys.argv[1:]
ours = json.loads(ours)
total = 0.0
for r in ours["requests"]:
    runs = json.loads(subprocess.run(
        ["taskset", "-c", cores, llama, "-m", gguf, "-p", str(r["prompt"]), "-n", str(max(r["generated"], 1)),
         "-t", threads, "-r", "1", "-o", "json"], capture_output=True, text=True, check=True).stdout)
    for run in runs:
        tokens = run["n_prompt"] + run["n_gen"]
        total += tokens / run["avg_ts"]
print(f"notes: ours {ours['seconds']:.1f} s, llama.cpp {total:.1f} s for the same tokens "
      f"(ratio {ours['seconds'] / total:.2f}) on {threads} threads")
PY
