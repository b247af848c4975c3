#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace corvane::test {

//! The voice-activity model's ONNX file as its publishers ship it inside their PyPI package,
//! which scripts/setup installs into the project's .venv for the tests. Fails the test (by
//! throwing) when it is not there.
std::filesystem::path sileroModelFile();

//! A fixture of tests/Engine/Speech/Silero/fixtures by name.
std::filesystem::path sileroFixture(const std::string& name);

//! The probabilities in a fixture written by silero_oracle.py, one per line.
std::vector<float> readProbabilities(const std::filesystem::path& file);

} // namespace corvane::test

namespace corvane {
class SileroVoiceActivity;
}

namespace corvane::test {

//! A voice-activity model in `directory` installed from the test file, as a download leaves it.
std::shared_ptr<SileroVoiceActivity> installedSilero(const std::filesystem::path& directory);

} // namespace corvane::test
