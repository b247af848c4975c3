"""Window probabilities of the voice-activity model from onnxruntime, for the fixture files.

Run from the repository root with a Python that has onnxruntime, numpy and silero-vad
(installed without its dependencies; only its ONNX file is used):

    python tests/Engine/Speech/Silero/silero_oracle.py

It writes fixtures/speech.flac and fixtures/noise.flac (16 kHz mono, 16-bit) when missing,
then fixtures/<name>.probs: one probability per 512-sample window, each window run with the
64 samples before it as context (zeros before the first) and the state carried over.
"""
import pathlib
import subprocess
import sys
import tempfile

import numpy as np
import onnxruntime

HERE = pathlib.Path(__file__).resolve().parent / "fixtures"
SENTENCES = [
    "The meeting starts at nine, and everyone should bring their notes.",
    "Please send me the quarterly report before Friday afternoon.",
    "We talked about the budget, the new office and the holiday plans.",
    "Could you open the window? It is getting rather warm in here.",
    "The train was late again, so I walked the last two miles.",
    "Numbers like forty two and one thousand are spoken clearly.",
]
GAPS = [0.4, 0.8, 1.5, 3.0, 0.6, 2.0]


def model_file():
    import importlib.util
    package = importlib.util.find_spec("silero_vad")
    return pathlib.Path(package.submodule_search_locations[0]) / "data" / "silero_vad.onnx"


def sox_floats(path):
    raw = subprocess.run(["sox", str(path), "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1",
                          "-r", "16000", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype=np.float32)


def write_flac(samples, path):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2").tobytes()
    subprocess.run(["sox", "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", "16000", "-",
                    str(path)], input=pcm, check=True)


def make_speech(path):
    parts = [np.zeros(8000, dtype=np.float32)]
    with tempfile.TemporaryDirectory() as tmp:
        for i, (text, gap) in enumerate(zip(SENTENCES, GAPS)):
            wav = pathlib.Path(tmp) / f"{i}.wav"
            voice = "en" if i % 2 == 0 else "en+f3"
            subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", str(wav), text], check=True)
            parts.append(sox_floats(wav))
            parts.append(np.zeros(int(gap * 16000), dtype=np.float32))
    speech = np.concatenate(parts)
    speech = np.concatenate([speech, speech])[: 60 * 16000]
    write_flac(speech, path)


def make_noise(path):
    rng = np.random.default_rng(7)
    write_flac(rng.uniform(-0.05, 0.05, 10 * 16000).astype(np.float32), path)


def probabilities(session, samples):
    state = np.zeros((2, 1, 128), dtype=np.float32)
    context = np.zeros(64, dtype=np.float32)
    sr = np.array(16000, dtype=np.int64)
    out = []
    for start in range(0, len(samples) - 511, 512):
        window = samples[start:start + 512]
        x = np.concatenate([context, window])[None, :]
        prob, state = session.run(None, {"input": x, "state": state, "sr": sr})
        out.append(float(prob[0, 0]))
        context = window[-64:]
    return out


def main():
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 1
    options.inter_op_num_threads = 1
    session = onnxruntime.InferenceSession(str(model_file()), options, providers=["CPUExecutionProvider"])
    if not (HERE / "speech.flac").exists():
        make_speech(HERE / "speech.flac")
    if not (HERE / "noise.flac").exists():
        make_noise(HERE / "noise.flac")
    inputs = {
        "speech": sox_floats(HERE / "speech.flac"),
        "noise": sox_floats(HERE / "noise.flac"),
        "silence": np.zeros(10 * 16000, dtype=np.float32),
    }
    for name, samples in inputs.items():
        probs = probabilities(session, samples)
        (HERE / f"{name}.probs").write_text("".join(f"{p:.8f}\n" for p in probs))
        print(name, len(probs), "windows, max", max(probs), file=sys.stderr)


if __name__ == "__main__":
    main()
