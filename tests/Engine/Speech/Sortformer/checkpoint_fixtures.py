"""Small checkpoints saved by torch for the checkpoint reader's tests.

    python checkpoint_fixtures.py OUT_DIR
"""
import collections
import io
import os
import sys
import zipfile
from pathlib import Path

import torch


class Shell:
    def __reduce__(self):
        return (os.system, ("true",))


def shorten_storage(src, dst, member_suffix, keep):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename.endswith(member_suffix):
                data = data[:keep]
            zout.writestr(info, data)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    base = torch.arange(12, dtype=torch.float32).reshape(3, 4) / 4 - 1
    state = collections.OrderedDict()
    state["f32"] = torch.nn.Parameter(base.clone())
    state["f16"] = base.to(torch.float16)
    state["bf16"] = base.to(torch.bfloat16)
    state["f64"] = base.to(torch.float64)
    state["i64"] = torch.tensor([-3, 0, 7], dtype=torch.int64)
    state["scalar"] = torch.tensor(5, dtype=torch.int64)
    state["transposed"] = base.t()  # a strided view of its own storage
    shared = torch.arange(10, dtype=torch.float32)
    state["tail"] = shared[4:]  # an offset into a shared storage
    state["head"] = shared[:3]
    state["empty"] = torch.zeros(0, 4)
    torch.save(state, out / "mixed.pt")

    torch.save({"weight": torch.ones(2), "payload": Shell()}, out / "hostile-global.pt")

    torch.save(collections.OrderedDict(weight=torch.ones(64)), out / "whole.pt")
    shorten_storage(out / "whole.pt", out / "short-storage.pt", "data/0", 100)


if __name__ == "__main__":
    main()
