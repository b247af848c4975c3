/*
 * Describes one decoder block as two tables, each entry tying a checkpoint name to a Qwen3Layer
 * member pointer and its expected size, so that the loader can fill every layer in a loop over the
 * entries.
 */
#include "Engine/LLM/Qwen3TensorNames.h"

namespace corvane::Qwen3TensorNames {

std::vector<LayerLinear> layerLinears(const Qwen3Config& c)
{
    // Head widths are independent of hiddenSize: 16 query heads of 128 give 2048 outputs, while 8
    // key/value heads give 1024.
    const int qWidth = c.heads * c.headDim;
    const int kvWidth = c.kvHeads * c.headDim;
    return {
        { "self_attn.q_proj", &Qwen3Layer::q, qWidth, c.hiddenSize, c.attentionBias },
        { "self_attn.k_proj", &Qwen3Layer::k, kvWidth, c.hiddenSize, c.attentionBias },
        { "self_attn.v_proj", &Qwen3Layer::v, kvWidth, c.hiddenSize, c.attentionBias },
        { "self_attn.o_proj", &Qwen3Layer::o, c.hiddenSize, qWidth, c.attentionBias },
        { "mlp.gate_proj", &Qwen3Layer::gate, c.intermediateSize, c.hiddenSize, c.mlpBias },
        { "mlp.up_proj", &Qwen3Layer::up, c.intermediateSize, c.hiddenSize, c.mlpBias },
        { "mlp.down_proj", &Qwen3Layer::down, c.hiddenSize, c.intermediateSize, c.mlpBias },
    };
}

std::vector<LayerNorm> layerNorms(const Qwen3Config& c)
{
    std::vector<LayerNorm> norms {
        { "input_layernorm", &Qwen3Layer::inputNorm, c.hiddenSize },
        { "post_attention_layernorm", &Qwen3Layer::postAttentionNorm, c.hiddenSize },
    };
    // Without qkNorm these names stay out of the table, so a checkpoint holding them fails the
    // loader's check for unused tensors.
    if (c.qkNorm) {
        norms.push_back({ "self_attn.q_norm", &Qwen3Layer::qNorm, c.headDim });
        norms.push_back({ "self_attn.k_norm", &Qwen3Layer::kNorm, c.headDim });
    }
    return norms;
}

bool isIgnorable(const std::string& name, const Qwen3Config& c)
{
    // The added dot keeps a name such as lm_head2.weight from matching.
    return (c.tieWordEmbeddings && name.starts_with(lmHead + ".")) || name.ends_with(".rotary_emb.inv_freq");
}

std::string layerPrefix(int layer) { return "model.layers." + std::to_string(layer) + "."; }

} // namespace corvane::Qwen3TensorNames
