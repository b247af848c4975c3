"""Reference transcriptions for the Whisper tests and benchmark.

Runs the reference MLX Whisper implementation (mlx-whisper, from PyPI) on the same
transformers-layout weights that the application loads, after renaming them into the
reference's own layout. Decoding settings match the application's: transcribe, timestamps
on, temperatures 0 to 1 in steps of 0.2, thresholds 2.4 / -1.0 / 0.6, no previous-text
prompt, float32.

Usage:
  whisper_oracle.py MODEL_FOLDER WORK_FOLDER [--language CODE] [--repeat N] AUDIO.f32...
      Prints one JSON object per audio file: {"file", "text", "seconds", "peak_bytes"}.
      AUDIO.f32 files hold raw 16 kHz mono float32 samples.
  whisper_oracle.py MODEL_FOLDER WORK_FOLDER --fixtures SENTENCES.tsv --out REFERENCE.tsv
      Speaks each sentence (id, espeak-ng voice, text) exactly as the tests do, transcribes it
      with the sentence's language given, and writes "id<TAB>text" lines.
"""

import argparse
import subprocess
import tempfile
import json
import os
import re
import resource
import sys
import time

import mlx.core as mx
import numpy as np


def convert(model_folder, work_folder):
    out = os.path.join(work_folder, "reference-" + os.path.basename(os.path.normpath(model_folder)))
    if os.path.exists(os.path.join(out, "weights.safetensors")):
        return out
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(model_folder, "config.json")) as f:
        c = json.load(f)
    dims = {
        "n_mels": c["num_mel_bins"], "n_audio_ctx": c["max_source_positions"], "n_audio_state": c["d_model"],
        "n_audio_head": c["encoder_attention_heads"], "n_audio_layer": c["encoder_layers"],
        "n_vocab": c["vocab_size"], "n_text_ctx": c["max_target_positions"], "n_text_state": c["d_model"],
        "n_text_head": c["decoder_attention_heads"], "n_text_layer": c["decoder_layers"],
    }
    renames = [
        (r"^model\.encoder\.layers\.", "encoder.blocks."), (r"^model\.decoder\.layers\.", "decoder.blocks."),
        (r"^model\.encoder\.layer_norm\.", "encoder.ln_post."), (r"^model\.decoder\.layer_norm\.", "decoder.ln."),
        (r"^model\.decoder\.embed_tokens\.", "decoder.token_embedding."),
        (r"^model\.decoder\.embed_positions\.weight$", "decoder.positional_embedding"),
        (r"^model\.encoder\.", "encoder."),
        (r"\.self_attn_layer_norm\.", ".attn_ln."), (r"\.encoder_attn_layer_norm\.", ".cross_attn_ln."),
        (r"\.final_layer_norm\.", ".mlp_ln."), (r"\.self_attn\.", ".attn."), (r"\.encoder_attn\.", ".cross_attn."),
        (r"\.q_proj\.", ".query."), (r"\.k_proj\.", ".key."), (r"\.v_proj\.", ".value."), (r"\.out_proj\.", ".out."),
        (r"\.fc1\.", ".mlp1."), (r"\.fc2\.", ".mlp2."),
    ]
    weights = {}
    for name, tensor in mx.load(os.path.join(model_folder, "model.safetensors")).items():
        if name.startswith("model.encoder.embed_positions") or name.startswith("proj_out"):
            continue
        for pattern, replacement in renames:
            name = re.sub(pattern, replacement, name)
        tensor = tensor.astype(mx.float32)
        if tensor.ndim == 3:
            tensor = tensor.transpose(0, 2, 1)
        weights[name] = tensor
    mx.save_safetensors(os.path.join(out, "weights.safetensors"), weights)
    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump(dims, f)
    return out


OPTIONS = dict(task="transcribe", fp16=False, condition_on_previous_text=False,
               temperature=(0.0, 0.2, 0.4, 0.6, 0.8, 1.0), compression_ratio_threshold=2.4,
               logprob_threshold=-1.0, no_speech_threshold=0.6, verbose=None)


def speak(text, voice, folder):
    wav = os.path.join(folder, "speech.wav")
    raw = os.path.join(folder, "speech.f32")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "160", "-w", wav, text], check=True)
    subprocess.run(["sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000", raw],
                   check=True)
    return np.fromfile(raw, dtype=np.float32)


def fixtures(path, sentences, out):
    import mlx_whisper

    lines = []
    with open(sentences, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    with tempfile.TemporaryDirectory() as folder:
        for key, voice, text in rows:
            audio = speak(text, voice, folder)
            language = voice.split("+")[0]
            result = mlx_whisper.transcribe(audio, path_or_hf_repo=path, language=language, **OPTIONS)
            lines.append(key + "\t" + result["text"].strip().replace("\t", " ").replace("\n", " "))
            print(lines[-1], file=sys.stderr)
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model_folder")
    parser.add_argument("work_folder")
    parser.add_argument("audio", nargs="*")
    parser.add_argument("--language", default=None)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--fixtures")
    parser.add_argument("--out")
    args = parser.parse_args()

    import mlx_whisper

    mx.set_default_device(mx.cpu)
    path = convert(args.model_folder, args.work_folder)
    if args.fixtures:
        fixtures(path, args.fixtures, args.out)
        return
    for file in args.audio:
        audio = np.fromfile(file, dtype=np.float32)
        best = None
        for _ in range(args.repeat):
            start = time.perf_counter()
            result = mlx_whisper.transcribe(audio, path_or_hf_repo=path, language=args.language, **OPTIONS)
            seconds = time.perf_counter() - start
            best = seconds if best is None else min(best, seconds)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(json.dumps({"file": file, "text": result["text"].strip(), "seconds": best, "peak_bytes": peak},
                         ensure_ascii=False))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
