#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace corvane {

//! The names of the tensors a checkpoint holds but a model does not use, sorted and listed
//! for a load error: the first eight, then how many more. Empty when there are none.
inline std::string unusedTensorList(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) {
        list += (i ? ", " : "") + names[i];
    }
    if (names.size() > 8) {
        list += " and " + std::to_string(names.size() - 8) + " more";
    }
    return list;
}

} // namespace corvane
