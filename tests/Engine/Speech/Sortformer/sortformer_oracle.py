"""Reference outputs for the Sortformer diarizer tests.

Builds the streaming Sortformer for 4 speakers from its configuration with random weights
(fixed seed), smaller than the published model in its widths and depths but with the
published streaming parameters, saves it as a .nemo archive and writes its streaming speaker probabilities on the fixture audio.

    python sortformer_oracle.py OUT_DIR [AUDIO.wav]

Run with the oracle environment (torch, nemo-toolkit[asr]); CI uses the committed outputs.
"""
import json
import sys
from pathlib import Path

import numpy as np
import torch
import torch.jit

if not hasattr(torch.jit, "script"):  # newer torch dropped it; the toolkit only decorates with it
    torch.jit.script = lambda f=None, *a, **k: f

from omegaconf import OmegaConf  # noqa: E402
from nemo.collections.asr.models import SortformerEncLabelModel  # noqa: E402

FC_D_MODEL = 64
TF_D_MODEL = 32

CONFIG = {
    "sample_rate": 16000,
    "max_num_of_spks": 4,
    "streaming_mode": True,
    "model_defaults": {"fc_d_model": FC_D_MODEL, "tf_d_model": TF_D_MODEL},
    "preprocessor": {
        "_target_": "nemo.collections.asr.modules.AudioToMelSpectrogramPreprocessor",
        "normalize": "NA", "window_size": 0.025, "sample_rate": 16000, "window_stride": 0.01,
        "window": "hann", "features": 128, "n_fft": 512, "frame_splicing": 1, "dither": 0.0,
    },
    "sortformer_modules": {
        "_target_": "nemo.collections.asr.modules.sortformer_modules.SortformerModules",
        "num_spks": 4, "dropout_rate": 0.5, "fc_d_model": FC_D_MODEL, "tf_d_model": TF_D_MODEL,
        "subsampling_factor": 8,
        # The published streaming parameters.
        "spkcache_len": 188, "fifo_len": 188, "chunk_len": 188, "spkcache_update_period": 188,
        "chunk_left_context": 1, "chunk_right_context": 1, "spkcache_sil_frames_per_spk": 3,
        "causal_attn_rate": 0.5, "causal_attn_rc": 7, "scores_add_rnd": 0, "pred_score_threshold": 0.25,
        "max_index": 99999, "scores_boost_latest": 0.05, "sil_threshold": 0.2, "strong_boost_rate": 0.75,
        "weak_boost_rate": 1.5, "min_pos_scores_rate": 0.5,
    },
    "encoder": {
        "_target_": "nemo.collections.asr.modules.ConformerEncoder",
        "feat_in": 128, "feat_out": -1, "n_layers": 2, "d_model": FC_D_MODEL,
        "subsampling": "dw_striding", "subsampling_factor": 8, "subsampling_conv_channels": 32,
        "causal_downsampling": False, "ff_expansion_factor": 4, "self_attention_model": "rel_pos",
        "n_heads": 4, "att_context_size": [-1, -1], "att_context_style": "regular", "xscaling": True,
        "untie_biases": True, "pos_emb_max_len": 5000, "conv_kernel_size": 9, "conv_norm_type": "batch_norm",
        "conv_context_size": None, "dropout": 0.0, "dropout_pre_encoder": 0.0, "dropout_emb": 0.0, "dropout_att": 0.0,
    },
    "transformer_encoder": {
        "_target_": "nemo.collections.asr.modules.transformer.transformer_encoders.TransformerEncoder",
        "num_layers": 2, "hidden_size": TF_D_MODEL, "inner_size": 4 * TF_D_MODEL, "num_attention_heads": 4,
        "attn_score_dropout": 0.0, "attn_layer_dropout": 0.0, "ffn_dropout": 0.0, "hidden_act": "relu",
        "pre_ln": False, "pre_ln_final_layer_norm": True,
    },
    "loss": {"_target_": "nemo.collections.asr.losses.bce_loss.BCELoss", "weight": None, "reduction": "mean"},
}


def build(seed=1234):
    torch.manual_seed(seed)
    model = SortformerEncLabelModel(cfg=OmegaConf.create(CONFIG))
    model.eval()
    # Batch norm with the default statistics is an identity; give it some so the reader's
    # handling of running means and variances is exercised.
    with torch.no_grad():
        for m in model.modules():
            if isinstance(m, torch.nn.BatchNorm1d):
                m.running_mean.uniform_(-0.2, 0.2)
                m.running_var.uniform_(0.5, 1.5)
        # Random heads sit near 0.5 everywhere; a steeper head makes speakers come and go,
        # so turns start and end and the cache keeps and drops frames.
        head = model.sortformer_modules.single_hidden_to_spks
        head.weight.mul_(40.0)
        head.bias.zero_()
    return model


# The toolkit's default post-processing, and one with thresholds and minimum durations
# (none a multiple of the 0.08 s frame, so no comparison is a tie).
POSTPROCESSING = {
    "default": {"onset": 0.5, "offset": 0.5, "pad_onset": 0.0, "pad_offset": 0.0,
                "min_duration_on": 0.0, "min_duration_off": 0.0},
    "tuned": {"onset": 0.6, "offset": 0.4, "pad_onset": 0.0, "pad_offset": 0.0,
              "min_duration_on": 0.2, "min_duration_off": 0.2},
}


def spans(probabilities, params):
    from nemo.collections.asr.parts.utils.vad_utils import ts_vad_post_processing

    out = []
    for speaker in range(probabilities.shape[1]):
        segments = ts_vad_post_processing(probabilities[:, speaker], OmegaConf.create(params), unit_10ms_frame_count=8)
        out += [[speaker, round(float(a), 4), round(float(b), 4)] for a, b in segments.tolist()]
    return out


def read_wav(path):
    import wave
    with wave.open(str(path)) as w:
        assert w.getframerate() == 16000 and w.getnchannels() == 1 and w.getsampwidth() == 2
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.astype(np.float32) / 32768.0


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    model = build()
    model.save_to(str(out / "sortformer-tiny.nemo"))
    if len(sys.argv) < 3:
        return
    audio = torch.from_numpy(read_wav(sys.argv[2]))[None, :]
    length = torch.tensor([audio.shape[1]])
    with torch.no_grad():
        model.streaming_mode = True
        streaming = model.forward(audio_signal=audio, audio_signal_length=length)
    result = {
        "frames": int(streaming.shape[1]),
        "streaming": np.round(streaming[0].numpy().astype(np.float64), 6).tolist(),
        "spans": {name: spans(streaming[0], params) for name, params in POSTPROCESSING.items()},
    }
    (out / "sortformer-tiny-predictions.json").write_text(json.dumps(result))


if __name__ == "__main__":
    main()
