#include "Engine/Speech/Silero/SileroLoadError.h"
#include "Engine/Speech/Silero/SileroNetwork.h"

#include "tests/support/SileroTestModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cmath>
#include <functional>
#include <limits>
#include <fstream>

namespace corvane {
namespace {

using test::readProbabilities;
using test::sileroFixture;

const SileroNetwork& network()
{
    static const SileroNetwork loaded = SileroNetwork::load(test::sileroModelFile());
    return loaded;
}

std::vector<float> fixtureAudio(const std::string& name)
{
    if (name == "silence") {
        return test::silence(10.0);
    }
    return test::decodeWithSox(sileroFixture(name + ".flac"));
}

// GIVEN the oracle's window probabilities over speech with pauses, noise and silence
// WHEN the network runs over the same samples
// THEN every window's probability is within 1e-4 of the oracle's.
TEST(SileroNetwork, WindowProbabilitiesEqualTheOracle)
{
    for (const std::string name : { "speech", "noise", "silence" }) {
        SCOPED_TRACE(name);
        const auto samples = fixtureAudio(name);
        const auto expected = readProbabilities(sileroFixture(name + ".probs"));
        ASSERT_EQ(expected.size(), samples.size() / SileroNetwork::windowSize);
        std::vector<float> actual(expected.size());
        SileroState state;
        network().run(samples.data(), expected.size(), state, actual.data());
        float worst = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            worst = std::max(worst, std::abs(actual[i] - expected[i]));
        }
        EXPECT_LT(worst, 1e-4f);
    }
}
// The speech fixture really holds speech and pauses, so the comparison covers both ends.
TEST(SileroNetwork, SpeechFixtureHasSpeechAndPauses)
{
    const auto expected = readProbabilities(sileroFixture("speech.probs"));
    const auto speech = std::count_if(expected.begin(), expected.end(), [](float p) { return p > 0.9f; });
    const auto pause = std::count_if(expected.begin(), expected.end(), [](float p) { return p < 0.1f; });
    EXPECT_GT(speech, 500);
    EXPECT_GT(pause, 300);
}

// GIVEN one stream fed in blocks of 4,096 samples with the state carried over
// THEN the probabilities are those of one run over the whole stream, bit for bit.
TEST(SileroNetwork, StateCarriedAcrossBlocksEqualsOneRun)
{
    const auto samples = fixtureAudio("speech");
    const std::size_t windows = 8 * 40;
    std::vector<float> whole(windows);
    SileroState oneRun;
    network().run(samples.data(), windows, oneRun, whole.data());

    std::vector<float> blocks(windows);
    SileroState carried;
    for (std::size_t w = 0; w < windows; w += 8) {
        network().run(samples.data() + w * SileroNetwork::windowSize, 8, carried, blocks.data() + w);
    }
    EXPECT_EQ(blocks, whole);
    EXPECT_EQ(carried, oneRun);
}

TEST(SileroNetwork, PartialLastWindowIsPaddedWithZeros)
{
    auto samples = fixtureAudio("speech");
    samples.resize(10 * SileroNetwork::windowSize + 100);
    const auto probabilities = network().probabilities(samples);
    ASSERT_EQ(probabilities.size(), 11u);
    std::vector<float> padded(samples.begin(), samples.end());
    padded.resize(11 * SileroNetwork::windowSize, 0.0f);
    std::vector<float> expected(11);
    SileroState state;
    network().run(padded.data(), 11, state, expected.data());
    EXPECT_EQ(probabilities, expected);
}

// Files that are not the model give a clear load error, never a crash or a network.
TEST(SileroNetwork, UnusableFilesGiveLoadErrors)
{
    test::TempDir dir;
    const auto original = test::sileroModelFile();
    std::ifstream in(original, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Case {
        const char* name;
        std::string content;
        const char* message;
    };
    const std::vector<Case> cases {
        { "empty", "", "not an ONNX model" },
        { "truncated", bytes.substr(0, bytes.size() / 2), "voice-activity model" },
        { "foreign", "RIFF\x24\x00\x00\x00WAVEfmt garbage that is no protobuf", "not an ONNX model" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.content;
        try {
            SileroNetwork::load(file);
            ADD_FAILURE() << "loaded";
        } catch (const SileroLoadError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(SileroNetwork::load(dir / "missing.onnx"), SileroLoadError);
}

//! An ONNX model whose graph holds the network's tensors by name as initialisers, with
//! `shapeOf` deciding each shape; values are zeros.
std::string modelWithTensors(const std::function<std::vector<std::size_t>(const std::string&, std::vector<std::size_t>)>& shapeOf,
                             const std::string& poisoned = "")
{
    onnx::ModelProto model;
    model.set_ir_version(8);
    auto* graph = model.mutable_graph();
    graph->set_name("vad");
    for (const auto& [name, shape] : SileroWeights::tensorNames()) {
        auto* tensor = graph->add_initializer();
        tensor->set_name("_model." + name);
        tensor->set_data_type(onnx::TensorProto::FLOAT);
        std::size_t count = 1;
        for (const auto dim : shapeOf(name, shape)) {
            tensor->add_dims(std::int64_t(dim));
            count *= dim;
        }
        std::vector<float> values(count, 0.0f);
        if (name == poisoned) values[0] = std::numeric_limits<float>::quiet_NaN();
        tensor->set_raw_data(std::string(reinterpret_cast<const char*>(values.data()), count * sizeof(float)));
    }
    return model.SerializeAsString();
}

// A file with the right names: loads when every shape is right, and names the tensor whose
// shape is wrong otherwise.
TEST(SileroNetwork, RightNamesWithWrongShapesAreRefusedByName)
{
    test::TempDir dir;
    const auto write = [&](const std::string& bytes) {
        std::ofstream(dir / "model.onnx", std::ios::binary) << bytes;
        return dir / "model.onnx";
    };
    EXPECT_NO_THROW(SileroNetwork::load(write(modelWithTensors([](const std::string&, auto shape) { return shape; }))));

    const auto wrong = modelWithTensors([](const std::string& name, auto shape) {
        if (name == "decoder.rnn.weight_hh") shape = { 512, 64 };
        return shape;
    });
    try {
        SileroNetwork::load(write(wrong));
        ADD_FAILURE() << "loaded";
    } catch (const SileroLoadError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("_model.decoder.rnn.weight_hh"), std::string::npos) << message;
        EXPECT_NE(message.find("[512, 64]"), std::string::npos) << message;
        EXPECT_NE(message.find("[512, 128]"), std::string::npos) << message;
    }

    // The 8 kHz branch alone (a smaller basis and first convolution) is not the network.
    const auto eightKilohertz = modelWithTensors([](const std::string& name, auto shape) {
        if (name == "stft.forward_basis_buffer") shape = { 130, 1, 128 };
        return shape;
    });
    EXPECT_THROW(SileroNetwork::load(write(eightKilohertz)), SileroLoadError);

    // A weight that is not a number would make every probability NaN: refused at load.
    const auto poisoned = modelWithTensors([](const std::string&, auto shape) { return shape; }, "encoder.2.reparam_conv.weight");
    EXPECT_THROW(SileroNetwork::load(write(poisoned)), SileroLoadError);
}

} // namespace
} // namespace corvane
