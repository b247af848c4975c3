#include "Engine/Generation/ThinkingStripper.h"

#include "Base/Whitespace.h"

#include "Engine/Generation/CleanupPrompt.h"

namespace corvane::ThinkingStripper {

namespace {

//! `text` trimmed of Unicode whitespace at both ends.
std::string trimmed(std::string_view text)
{
    const auto pieces = splitAtWhitespace(text, SIZE_MAX, /*omittingEmpty=*/true);
    if (pieces.empty()) {
        return {};
    }
    const auto* begin = pieces.front().data();
    const auto* end = pieces.back().data() + pieces.back().size();
    return std::string(begin, end);
}

} // namespace

std::string strip(std::string_view text)
{
    constexpr std::string_view open = "<think>";
    constexpr std::string_view close = "</think>";
    const auto start = text.find(open);
    if (start == std::string_view::npos) {
        return trimmed(text);
    }
    std::string kept(text.substr(0, start));
    const auto end = text.find(close, start + open.size());
    if (end != std::string_view::npos) {
        kept.append(text.substr(end + close.size()));
    }
    return trimmed(kept);
}

} // namespace corvane::ThinkingStripper
