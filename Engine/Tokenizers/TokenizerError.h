#pragma once

#include "Base/Error.h"

namespace corvane {

//! A tokenizer's files cannot be read or describe something this tokenizer does not do.
class TokenizerError : public Error {
public:
    using Error::Error;
};

} // namespace corvane
