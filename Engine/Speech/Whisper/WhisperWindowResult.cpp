#include "Engine/Speech/Whisper/WhisperWindowResult.h"

#include <zlib.h>

namespace corvane {

float compressionRatio(const std::string& text)
{
    if (text.empty()) {
        return 0.0f;
    }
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
    const bool silent = result.noSpeechProb > options.noSpeechThreshold;
    if (silent) {
        return false;
    }
    return result.compressionRatio > options.compressionRatioThreshold ||
        result.averageLogProb < options.logProbThreshold ||
        (!result.tokens.empty() && result.firstTokenLogProb < options.firstTokenLogProbThreshold);
}

bool isSilentWindow(const WhisperWindowResult& result, const WhisperDecodingOptions& options)
{
    return result.noSpeechProb > options.noSpeechThreshold && result.averageLogProb <= options.logProbThreshold;
}

} // namespace corvane
