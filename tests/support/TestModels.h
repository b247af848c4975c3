#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

//! The folder where tests keep downloaded models between runs: $CORVANE_MODEL_CACHE, else
//! ~/.cache/corvane-test-models.
std::filesystem::path modelCache();

//! A real model repository from the hub, downloaded once into the cache through the
//! application's own hub client (files matching `patterns`, at "main"), and its folder.
std::filesystem::path modelFolder(const std::string& repoID, const std::vector<std::string>& patterns);

} // namespace corvane::test
