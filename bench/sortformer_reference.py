"""Reference side of SortformerBench: the toolkit's streaming Sortformer on the CPU.

    python sortformer_reference.py make OUT_DIR       # published dimensions, random weights
    python sortformer_reference.py run MODEL.nemo AUDIO.f32 THREADS

`run` prints {"seconds": ...} for one streaming pass over the raw 16 kHz float32 audio.
"""
import json
import sys
import time

import numpy as np
import torch
import torch.jit

if not hasattr(torch.jit, "script"):
    torch.jit.script = lambda f=None, *a, **k: f

from omegaconf import OmegaConf  # noqa: E402
from nemo.collections.asr.models import SortformerEncLabelModel  # noqa: E402

sys.path.insert(0, __file__.rsplit("/", 2)[0] + "/tests/Engine/Speech/Sortformer")
import sortformer_oracle  # noqa: E402


def published_config():
    config = json.loads(json.dumps(sortformer_oracle.CONFIG))
    config["model_defaults"] = {"fc_d_model": 512, "tf_d_model": 192}
    config["sortformer_modules"].update({"fc_d_model": 512, "tf_d_model": 192})
    config["encoder"].update({"n_layers": 17, "d_model": 512, "n_heads": 8, "subsampling_conv_channels": 256})
    config["transformer_encoder"].update({"num_layers": 18, "hidden_size": 192, "inner_size": 768, "num_attention_heads": 8})
    return config


def main():
    if sys.argv[1] == "make":
        torch.manual_seed(7)
        model = SortformerEncLabelModel(cfg=OmegaConf.create(published_config()))
        model.save_to(sys.argv[2] + "/sortformer-published-random.nemo")
        return
    _, _, nemo, audio, threads = sys.argv
    torch.set_num_threads(int(threads))
    model = SortformerEncLabelModel.restore_from(nemo, map_location="cpu")
    model.eval()
    model.streaming_mode = True
    samples = torch.from_numpy(np.fromfile(audio, dtype=np.float32))[None, :]
    with torch.no_grad():
        start = time.perf_counter()
        model.forward(audio_signal=samples, audio_signal_length=torch.tensor([samples.shape[1]]))
        seconds = time.perf_counter() - start
    print(json.dumps({"seconds": seconds}))


if __name__ == "__main__":
    main()
