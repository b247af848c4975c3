#pragma once

#include "Base/Error.h"
#include "Engine/Generation/CleanupProvider.h"

namespace corvane {

//! The error every text-generation provider throws for a failed request. Cancellation is
//! never one of these: it reaches the caller as the cancellation error.
class CleanupError : public Error {
public:
    enum class Kind { unauthorized, timedOut, badResponse, unavailable, refused };

    static CleanupError unauthorized(CleanupProvider provider) { return CleanupError(Kind::unauthorized, provider); }
    static CleanupError timedOut() { return CleanupError(Kind::timedOut); }
    static CleanupError badResponse() { return CleanupError(Kind::badResponse); }
    static CleanupError unavailable() { return CleanupError(Kind::unavailable); }
    static CleanupError refused() { return CleanupError(Kind::refused); }

    Kind kind() const { return kind_; }
    //! The provider whose key was rejected; meaningful for `unauthorized` only.
    CleanupProvider provider() const { return provider_; }

    friend bool operator==(const CleanupError& a, const CleanupError& b)
    {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::unauthorized || a.provider_ == b.provider_);
    }

private:
    explicit CleanupError(Kind kind, CleanupProvider provider = CleanupProvider::local)
        : Error(describe(kind)), kind_(kind), provider_(provider)
    {
    }

    static const char* describe(Kind kind)
    {
        switch (kind) {
        case Kind::unauthorized: return "The provider rejected the API key.";
        case Kind::timedOut: return "The generation timed out.";
        case Kind::badResponse: return "The provider gave no usable answer.";
        case Kind::unavailable: return "The provider is unavailable.";
        case Kind::refused: return "The model declined the request.";
        }
        return "Text generation failed.";
    }

    Kind kind_;
    CleanupProvider provider_;
};

} // namespace corvane
