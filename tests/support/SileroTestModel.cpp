/*
 * Finds the installed ONNX file and the fixtures, and lays out a model directory by copying that
 * file to where the model object says it belongs.
 */
#include "tests/support/SileroTestModel.h"

#include "Engine/Speech/Silero/SileroVoiceActivity.h"

#include <fstream>
#include <stdexcept>

namespace corvane::test {

namespace fs = std::filesystem;

fs::path sileroModelFile()
{
    const fs::path lib = fs::path(CORVANE_SOURCE_DIR) / ".venv" / "lib";
    std::error_code error;
    // The folder between lib and site-packages is searched for, not named. With the error code a
    // missing lib gives an empty loop, which ends in the throw below.
    for (const auto& entry : fs::directory_iterator(lib, error)) {
        const auto file = entry.path() / "site-packages" / "silero_vad" / "data" / "silero_vad.onnx";
        if (fs::exists(file)) {
            return file;
        }
    }
    throw std::runtime_error("the silero-vad package is not installed in .venv (run scripts/setup)");
}

fs::path sileroFixture(const std::string& name)
{
    return fs::path(CORVANE_SOURCE_DIR) / "tests" / "Engine" / "Speech" / "Silero" / "fixtures" / name;
}

std::vector<float> readProbabilities(const fs::path& file)
{
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("missing fixture " + file.string());
    }
    std::vector<float> values;
    float value = 0;
    // Reading stops at the end or at the first token that is not a number; an empty file gives an
    // empty vector.
    while (in >> value) {
        values.push_back(value);
    }
    return values;
}

} // namespace corvane::test

namespace corvane::test {

std::shared_ptr<SileroVoiceActivity> installedSilero(const std::filesystem::path& directory)
{
    auto model = std::make_shared<SileroVoiceActivity>(directory);
    std::filesystem::create_directories(model->modelFile().parent_path());
    std::filesystem::copy_file(sileroModelFile(), model->modelFile(), std::filesystem::copy_options::overwrite_existing);
    // The temporary stream creates the marker and closes it at once. It comes last, so a failed
    // copy throws before any marker is written.
    std::ofstream(directory / SileroVoiceActivity::markerName);
    return model;
}

} // namespace corvane::test
