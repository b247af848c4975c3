"""Reference recognitions for the Parakeet tests and benchmark.

Runs the transformers implementation of the Parakeet TDT model (ParakeetForTDT, from PyPI)
on the same folder of weights that the application loads, on the CPU in float32, greedy
decoding as the model's generation config gives it. Test oracle only.

Usage:
  parakeet_oracle.py MODEL_FOLDER --fixtures SENTENCES.tsv --out REFERENCE.json
      Speaks each sentence (id, espeak-ng voice, text) exactly as the tests do and writes,
      per id: the text, the token ids without blanks, and each token's start and end in
      encoder frames (80 ms).
  parakeet_oracle.py MODEL_FOLDER --recordings RECORDINGS.tsv --out REFERENCE.json
      The same for recorded speech: each line names a WAV file beside the list (piper-<id>.wav)
      and its script; the file is decoded by sox as the tests decode it and the results are
      merged into REFERENCE.json.
  parakeet_oracle.py MODEL_FOLDER AUDIO.f32... [--threads N] [--repeat N]
      Prints one JSON object per file: {"file", "text", "seconds", "encoder_seconds",
      "peak_bytes"}; AUDIO.f32 holds raw 16 kHz mono float32 samples. Files over 30 s are
      cut into 30 s pieces, each recognised on its own, the texts joined by spaces.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch
from transformers import AutoProcessor, ParakeetForTDT


def speak(text, voice, folder):
    wav = os.path.join(folder, "speech.wav")
    raw = os.path.join(folder, "speech.f32")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "160", "-w", wav, text], check=True)
    subprocess.run(["sox", wav, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000", raw],
                   check=True)
    return np.fromfile(raw, dtype=np.float32)


def decode_with_sox(path, folder):
    raw = os.path.join(folder, "decoded.f32")
    subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-r", "16000", raw],
                   check=True)
    return np.fromfile(raw, dtype=np.float32)


def recognise(model, processor, samples):
    inputs = processor(samples, sampling_rate=16000, return_tensors="pt")
    with torch.inference_mode():
        out = model.generate(**inputs, return_dict_in_generate=True)
    ids = out.sequences[0].tolist()
    durations = out.durations[0].tolist()
    blank = model.config.blank_token_id
    text = processor.decode(out.sequences[0], skip_special_tokens=True)
    tokens = []
    frame = 0
    for token, duration in zip(ids, durations):
        # durations[i] is the advance of step i; a token starts at the frames advanced before it.
        if token != blank:
            tokens.append({"id": token, "start": frame, "end": frame + duration})
        frame += duration
    return text, tokens


def encoder_seconds(model, processor, samples):
    inputs = processor(samples, sampling_rate=16000, return_tensors="pt")
    with torch.inference_mode():
        start = time.perf_counter()
        model.get_audio_features(input_features=inputs["input_features"], attention_mask=inputs["attention_mask"])
        return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("model")
    parser.add_argument("--fixtures")
    parser.add_argument("--recordings")
    parser.add_argument("--out")
    parser.add_argument("--threads", type=int, default=0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("audio", nargs="*")
    args = parser.parse_args()
    if args.threads:
        torch.set_num_threads(args.threads)
    processor = AutoProcessor.from_pretrained(args.model)
    model = ParakeetForTDT.from_pretrained(args.model, dtype=torch.float32).eval()
    if args.recordings:
        with open(args.out, encoding="utf-8") as f:
            reference = json.load(f)
        base = os.path.dirname(os.path.abspath(args.recordings))
        with tempfile.TemporaryDirectory() as folder, open(args.recordings, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                recording_id, script = line.rstrip("\n").split("\t")
                samples = decode_with_sox(os.path.join(base, recording_id + ".wav"), folder)
                text, tokens = recognise(model, processor, samples)
                reference[recording_id] = {"text": text, "tokens": tokens}
                print(recording_id, text, file=sys.stderr)
        with open(args.out, "w", encoding="utf-8") as out:
            json.dump(reference, out, ensure_ascii=False, indent=1)
        return
    if args.fixtures:
        reference = {}
        with tempfile.TemporaryDirectory() as folder, open(args.fixtures, encoding="utf-8") as f:
            for line in f:
                if not line.strip():
                    continue
                sentence_id, voice, sentence = line.rstrip("\n").split("\t")
                text, tokens = recognise(model, processor, speak(sentence, voice, folder))
                reference[sentence_id] = {"text": text, "tokens": tokens}
                print(sentence_id, text, file=sys.stderr)
        with open(args.out, "w", encoding="utf-8") as out:
            json.dump(reference, out, ensure_ascii=False, indent=1)
        return
    for path in args.audio:
        samples = np.fromfile(path, dtype=np.float32)
        piece = 30 * 16000
        for _ in range(args.repeat if len(samples) <= 60 * 16000 else 1):
            start = time.perf_counter()
            texts = [recognise(model, processor, samples[i:i + piece])[0] for i in range(0, len(samples), piece)]
            seconds = time.perf_counter() - start
        encoder = encoder_seconds(model, processor, samples[:piece]) if len(samples) <= piece else None
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(json.dumps({"file": path, "text": " ".join(t for t in texts if t), "seconds": seconds,
                          "encoder_seconds": encoder, "peak_bytes": peak}), flush=True)


if __name__ == "__main__":
    main()
