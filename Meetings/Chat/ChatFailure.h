#pragma once

#include "Base/Error.h"

#include <string>

namespace corvane {

//! A chat answer that could not be given; `text` is the short sentence the user sees.
class ChatFailure : public Error {
public:
    explicit ChatFailure(std::string text) : Error(text), text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

} // namespace corvane
