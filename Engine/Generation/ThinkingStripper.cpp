/*
 * Cuts one thinking block out of a model's answer with two searches.
 */
#include "Engine/Generation/ThinkingStripper.h"

#include "Base/Whitespace.h"

namespace corvane::ThinkingStripper {

std::string strip(std::string_view text)
{
    constexpr std::string_view open = "<think>";
    constexpr std::string_view close = "</think>";
    const auto start = text.find(open);
    if (start == std::string_view::npos) {
        return trimWhitespace(text);
    }
    std::string kept(text.substr(0, start));
    // The search starts behind the opening tag, so an earlier closing tag is ignored:
    // "a<think>b</think> c" gives "a c".
    const auto end = text.find(close, start + open.size());
    if (end != std::string_view::npos) {
        kept.append(text.substr(end + close.size()));
    }
    return trimWhitespace(kept);
}

} // namespace corvane::ThinkingStripper
