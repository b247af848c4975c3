/*
 * Collects token bytes in pending_; push() releases the part that does not end in an unfinished
 * character, and finish() flushes the rest and leaves the buffer empty.
 */
#include "Engine/Tokenizers/StreamingDetokenizer.h"

#include "Engine/Tokenizers/Utf8.h"

namespace corvane {

std::string StreamingDetokenizer::push(ByteLevelBpe::TokenID id)
{
    pending_ += tokenizer_.tokenBytes(id);
    const auto ready = utf8::completePrefix(pending_);
    std::string out = utf8::lossy(std::string_view(pending_).substr(0, ready));
    pending_.erase(0, ready);
    return out;
}

std::string StreamingDetokenizer::finish()
{
    std::string out = utf8::lossy(pending_);
    pending_.clear();
    return out;
}

} // namespace corvane
