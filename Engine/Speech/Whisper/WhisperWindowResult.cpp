/*
 * Scores one decoded window and decides what becomes of it: decode it again, keep its text or drop
 * it as silence. needsFallback reads the ratio stored in the result rather than computing it, so
 * that field must be filled first.
 */
#include "Engine/Speech/Whisper/WhisperWindowResult.h"

#include <zlib.h>

namespace corvane {

float compressionRatio(const std::string& text)
{
    if (text.empty()) {
        return 0.0f;
    }
    // compressBound gives the worst-case size, so the buffer is large enough; compress2 then
    // overwrites size with the real length. 300 bytes packed into 100 give 3.0.
    uLongf size = compressBound(uLong(text.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), Z_DEFAULT_COMPRESSION) != Z_OK ||
        size == 0) {
        return 0.0f;
    }
    return float(text.size()) / float(size);
}

bool needsFallback(const WhisperWindowResult& result, const WhisperDecodingOptions& options)
{
    // Tested before the quality limits, so a likely silent window is not retried however poor its
    // scores.
    const bool silent = result.noSpeechProb > options.noSpeechThreshold;
    if (silent) {
        return false;
    }
    return result.compressionRatio > options.compressionRatioThreshold ||
        result.averageLogProb < options.logProbThreshold ||
        (!result.tokens.empty() && result.firstTokenLogProb < options.firstTokenLogProbThreshold);
}

bool isNonSpeechAnnotation(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) {
        return false;
    }
    const auto last = text.find_last_not_of(" \t\n\r");
    const char open = text[first], close = text[last];
    // The brackets must be of one kind: "[a)" fails here, while "[a] b [c]" passes and is refused
    // below.
    if (!((open == '[' && close == ']') || (open == '(' && close == ')'))) {
        return false;
    }
    // One annotation only: no closing bracket before the end.
    return text.find_first_of("])", first) == last;
}

bool isSilentWindow(const WhisperWindowResult& result, const WhisperDecodingOptions& options)
{
    if (isNonSpeechAnnotation(result.text)) {
        return true;
    }
    // Both conditions are needed: a high no-speech probability alone does not discard text that
    // was decoded with a good average.
    return result.noSpeechProb > options.noSpeechThreshold && result.averageLogProb <= options.logProbThreshold;
}

} // namespace corvane
