/*
 * Scans the source tree as text and fails when an include crosses a layer boundary. The first test
 * reads the area graph written by the build, rejects cycles, and then checks that an area can
 * reach whatever other engine area it includes. The second test compares top-level modules by
 * their position in a fixed list. Both rely on quotedIncludes, so headers in angle brackets are
 * not considered, and conditional compilation is ignored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

//! The areas and the areas each declares, as the build wrote them ("area: dep dep").
std::map<std::string, std::set<std::string>> declaredAreas()
{
    std::map<std::string, std::set<std::string>> areas;
    // A missing file gives no lines and so an empty map, which the caller's size check turns into
    // a failure.
    std::ifstream file(fs::path(CORVANE_BINARY_DIR) / "engine-areas.txt");
    std::string line;
    while (std::getline(file, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // operator[] creates the entry even when nothing follows the colon, so an area without
        // dependencies still counts as declared.
        auto& deps = areas[line.substr(0, colon)];
        std::istringstream rest(line.substr(colon + 1));
        std::string dep;
        while (rest >> dep) {
            deps.insert(dep);
        }
    }
    return areas;
}

//! Every `#include "Top/Sub/..."` of the C++ files below `folder`, as (file, included path).
std::vector<std::pair<fs::path, std::string>> quotedIncludes(const fs::path& folder)
{
    // The `re` delimiter is needed because the pattern itself contains `)"`, which would end a
    // plain raw string. The anchor at the line start skips includes behind `//`.
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<std::pair<fs::path, std::string>> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) {
            continue;
        }
        std::ifstream file(entry.path());
        std::string line;
        std::smatch match;
        while (std::getline(file, line)) {
            if (std::regex_search(line, match, include)) {
                // The match points into `line`, so its text is copied before the next getline
                // overwrites it.
                found.emplace_back(entry.path(), match[1].str());
            }
        }
    }
    return found;
}

} // namespace

// GIVEN the areas the build declares for the engine
// WHEN an area's sources include a header of another area
// THEN that area is among the declared ones (directly or through them), and the declared
//      graph has no cycle.
TEST(EngineLayering, AreasIncludeOnlyTheAreasTheyDeclare)
{
    const auto areas = declaredAreas();
    ASSERT_GE(areas.size(), 8u) << "engine-areas.txt was not written by the build";

    // Declared before it is assigned, because the lambda calls itself through this variable.
    std::function<bool(const std::string&, const std::string&, std::set<std::string>&)> reaches;
    reaches = [&](const std::string& from, const std::string& to, std::set<std::string>& seen) {
        // A visited area is not searched again, which ends the recursion on cycles. Returning
        // false loses nothing, since the first visit covers its dependencies.
        if (!seen.insert(from).second) {
            return false;
        }
        const auto it = areas.find(from);
        if (it == areas.end()) {
            return false;
        }
        for (const auto& dep : it->second) {
            // Comparing before recursing means a path needs at least one step, so reaches(a, a) is
            // true only on a cycle. With a: b and b: a, the search goes from a to b and finds a
            // there.
            if (dep == to || reaches(dep, to, seen)) {
                return true;
            }
        }
        return false;
    };

    for (const auto& [area, deps] : areas) {
        std::set<std::string> seen;
        EXPECT_FALSE(reaches(area, area, seen)) << area << " depends on itself through its areas";
    }

    const fs::path engine = fs::path(CORVANE_SOURCE_DIR) / "Engine";
    for (const auto& dir : fs::directory_iterator(engine)) {
        if (!dir.is_directory()) {
            continue;
        }
        const auto area = lowercase(dir.path().filename().string());
        ASSERT_TRUE(areas.count(area)) << "Engine/" << dir.path().filename().string() << " is not a declared area";
        for (const auto& [file, included] : quotedIncludes(dir.path())) {
            if (included.rfind("Engine/", 0) != 0) {
                continue;
            }
            // 7 is the length of "Engine/". In "Engine/Audio/AudioError.h" the next slash is at
            // 12, so the area is the five characters "Audio", lowercased to match the map.
            const auto slash = included.find('/', 7);
            if (slash == std::string::npos) {
                ADD_FAILURE() << file << " includes the engine's root header " << included;
                continue;
            }
            const auto other = lowercase(included.substr(7, slash - 7));
            if (other == area) {
                continue;
            }
            // Needs a fresh set for each query; names left from an earlier one would cut the
            // search short.
            std::set<std::string> seen;
            EXPECT_TRUE(reaches(area, other, seen))
                << fs::relative(file, CORVANE_SOURCE_DIR) << " includes " << included << " but " << area
                << " does not declare " << other;
        }
    }
}

// GIVEN the modules in their order (each may use only those before it)
// WHEN a module's sources include a header of another module
// THEN that module comes before it.
TEST(EngineLayering, ModulesIncludeOnlyTheModulesBelowThem)
{
    const std::vector<std::string> order { "Base", "Platform", "Storage", "Engine", "Dictation", "Meetings", "UI", "Corvane" };
    // An unknown name gets order.size(), here 8, one past the last module.
    const auto rank = [&](const std::string& module) {
        return std::find(order.begin(), order.end(), module) - order.begin();
    };
    for (const auto& module : order) {
        const fs::path folder = fs::path(CORVANE_SOURCE_DIR) / module;
        if (!fs::exists(folder)) {
            continue;
        }
        for (const auto& [file, included] : quotedIncludes(folder)) {
            // Without a slash, find gives npos and the whole name is taken. Such a header, like a
            // third-party folder, has no rank and is skipped below.
            const auto other = included.substr(0, included.find('/'));
            if (rank(other) >= std::ptrdiff_t(order.size()) || other == module) {
                continue;
            }
            // Dictation comes before Meetings in the list, so rank alone would let Meetings
            // include Dictation. This flag forbids both directions.
            const bool siblings = (module == "Dictation" && other == "Meetings") || (module == "Meetings" && other == "Dictation");
            EXPECT_TRUE(rank(other) < rank(module) && !siblings)
                << fs::relative(file, CORVANE_SOURCE_DIR) << " includes " << included << " from a module above "
                << module;
        }
    }
}
