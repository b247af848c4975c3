"""The diarization fixture: espeak-ng voices taking turns, two voices first, then three.

    python make_turns_audio.py OUT.flac

Writes 16 kHz mono 16-bit FLAC (lossless, so the samples CI decodes are the oracle's).
"""
import subprocess
import sys
import tempfile
from pathlib import Path

SENTENCES = [
    "Good morning everyone, thanks for joining the weekly planning meeting.",
    "Let us start with the release, which is still scheduled for next Thursday.",
    "The build servers were slow yesterday, but the queue is short again.",
    "I looked at the crash reports and most of them come from one old driver.",
    "Could you share the numbers from the survey before the end of the day?",
    "We should also decide who takes over the documentation while Sam is away.",
    "I can do that, as long as someone reviews the chapters on installation.",
    "The customer asked whether the export works with large spreadsheets.",
    "It does, although it takes about a minute for a hundred thousand rows.",
    "Then let us put a progress bar on it so nobody thinks it has frozen.",
    "Marketing wants screenshots of the new settings page by Monday.",
    "The designs are nearly final, only the dark theme needs another pass.",
]
TWO = ["en", "en+f3"]
THREE = ["en", "en+f3", "en+m7"]


def main():
    out = Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        parts = []
        turn = 0
        for voices, turns in ((TWO, 16), (THREE, 22)):
            for i in range(turns):
                voice = voices[i % len(voices)]
                text = SENTENCES[turn % len(SENTENCES)]
                wav = Path(tmp) / f"{turn:03d}.wav"
                subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", str(wav), text], check=True)
                parts.append(str(wav))
                turn += 1
        gap = Path(tmp) / "gap.wav"
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", str(gap), "trim", "0", "0.4"], check=True)
        joined = []
        for p in parts:
            joined += [p, str(gap)]
        subprocess.run(["sox", *joined, "-c", "1", "-b", "16", str(out), "gain", "-1", "rate", "-h", "16000"], check=True)


if __name__ == "__main__":
    main()
