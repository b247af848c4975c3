#pragma once

#include "tests/support/Subprocess.h"
#include "tests/support/TestModels.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane::test {

//! A reference model built by make_reference.py with mlx-lm ("tiny-qwen3" or "smollm2"),
//! cached under the test model cache and rebuilt when the script changes. Its folder holds
//! the model files and reference.json (the chat, its prompt ids, mlx-lm's greedy tokens).
inline std::filesystem::path referenceModel(const std::string& kind)
{
    const auto script = std::filesystem::path(CORVANE_SOURCE_DIR) / "tests" / "Engine" / "LLM" / "make_reference.py";
    std::ifstream in(script, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const auto stamp = std::to_string(std::hash<std::string> {}(text.str()) % 1000000007ULL);
    const auto root = modelCache() / "reference";
    const auto folder = root / (kind + "-" + stamp);
    std::filesystem::create_directories(root);
    // Test programs run in parallel: one builds while the others wait.
    const int lock = ::open((root / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) {
        ::flock(lock, LOCK_EX);
    }
    int status = 0;
    std::string output;
    if (!std::filesystem::exists(folder / "reference.json")) {
        std::tie(status, output) = Subprocess::run({ CORVANE_VENV_PYTHON, script.string(), kind, folder.string() });
    }
    if (lock >= 0) {
        ::close(lock);
    }
    if (status != 0 || !std::filesystem::exists(folder / "reference.json")) {
        throw std::runtime_error("make_reference.py " + kind + " failed: " + output);
    }
    return folder;
}

//! The reference.json of a reference model.
inline nlohmann::json referenceOutput(const std::filesystem::path& folder)
{
    std::ifstream in(folder / "reference.json");
    return nlohmann::json::parse(in);
}

} // namespace corvane::test
