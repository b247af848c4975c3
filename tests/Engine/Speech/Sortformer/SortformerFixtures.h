#pragma once

#include "Engine/Speech/Sortformer/NemoArchive.h"
#include "Engine/Speech/Sortformer/SortformerModel.h"
#include "tests/support/SpeechFixtures.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <vector>

namespace corvane::test {

inline const std::filesystem::path sortformerFixtures = CORVANE_SOURCE_DIR "/tests/Engine/Speech/Sortformer/fixtures";

//! The oracle's tiny streaming Sortformer, unpacked once per test program.
inline std::shared_ptr<const SortformerModel> tinySortformer()
{
    static const auto model = [] {
        static TempDir dir;
        NemoArchive::unpack(sortformerFixtures / "sortformer-tiny.nemo", dir.path());
        return SortformerModel::load(dir.path());
    }();
    return model;
}

//! The fixture recording: espeak-ng voices in turns, two then three, 3 min 10 s.
inline const std::vector<float>& turnsAudio()
{
    static const auto samples = decodeWithSox(sortformerFixtures / "turns.flac");
    return samples;
}

//! The oracle's speaker probabilities on the fixture, (frames × 4) row-major: the "streaming" ones.
inline std::vector<float> oracleProbabilities(const char* which)
{
    std::ifstream in(sortformerFixtures / "sortformer-tiny-predictions.json");
    const auto json = nlohmann::json::parse(in);
    std::vector<float> out;
    for (const auto& row : json.at(which)) {
        for (const auto& value : row) {
            out.push_back(value.get<float>());
        }
    }
    return out;
}

} // namespace corvane::test
