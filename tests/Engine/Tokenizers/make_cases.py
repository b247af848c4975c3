#!/usr/bin/env python3
"""Writes the tokenizer case files in cases/: for each tokenizer, the texts of texts.json with
the ids that the reference `tokenizers` package gives them. Run by hand after changing the
texts (with the project's .venv python); the outputs are committed.

"smollm2-split" is SmolLM2's vocabulary with the pre-tokenizer, NFC normalizer and
list-form merges of the larger chat models' tokenizers; the test derives the same file with
`splitVariant` in ByteLevelBpeModelTests.cpp."""
import json
import pathlib

from huggingface_hub import hf_hub_download
from tokenizers import Tokenizer

HERE = pathlib.Path(__file__).parent
SPLIT_PATTERN = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*"
                 r"|\s*[\r\n]+|\s+(?!\S)|\s+")


def split_variant(description):
    description = dict(description)
    description["normalizer"] = {"type": "NFC"}
    description["pre_tokenizer"] = {"type": "Sequence", "pretokenizers": [
        {"type": "Split", "pattern": {"Regex": SPLIT_PATTERN}, "behavior": "Isolated", "invert": False},
        {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]}
    model = dict(description["model"])
    model["merges"] = [m.split(" ", 1) for m in model["merges"]]
    description["model"] = model
    return description


def main():
    texts = json.loads((HERE / "cases" / "texts.json").read_text(encoding="utf-8"))
    smol = json.loads(pathlib.Path(hf_hub_download("HuggingFaceTB/SmolLM2-135M-Instruct", "tokenizer.json"))
                      .read_text(encoding="utf-8"))
    gpt2 = json.loads(pathlib.Path(hf_hub_download("openai-community/gpt2", "tokenizer.json"))
                      .read_text(encoding="utf-8"))
    for name, description in (("smollm2", smol), ("gpt2", gpt2), ("smollm2-split", split_variant(smol))):
        tokenizer = Tokenizer.from_str(json.dumps(description))
        lines = []
        for text in texts:
            ids = tokenizer.encode(text, add_special_tokens=False).ids
            case = {"text": text, "ids": ids}
            decoded = tokenizer.decode(ids, skip_special_tokens=False)
            if decoded != text:  # only where normalization changed the text
                case["decoded"] = decoded
            lines.append(json.dumps(case, ensure_ascii=False))
        (HERE / "cases" / f"{name}.json").write_text("[\n" + ",\n".join(lines) + "\n]\n", encoding="utf-8")


if __name__ == "__main__":
    main()
