#pragma once

#include <string>
#include <utility>

namespace corvane {

//! What the interface shows of one managed model. Two `downloading` states are equal when
//! their fractions are; two `failed` states when their messages are.
class ModelState {
public:
    enum class Kind {
        //! A download runs; `fraction()` is what the adapter last reported (0 at the start, up to 1).
        downloading,
        //! The last download or removal failed; `message()` is the error's user-facing text.
        failed,
        //! The model's files are not present (also every model's state before the first refresh).
        notDownloaded,
        //! The model's files are present and complete; the model can be loaded.
        ready,
    };

    static ModelState downloading(double fraction) { return ModelState(Kind::downloading, fraction, {}); }
    static ModelState failed(std::string message) { return ModelState(Kind::failed, 0, std::move(message)); }
    static ModelState notDownloaded() { return ModelState(Kind::notDownloaded, 0, {}); }
    static ModelState ready() { return ModelState(Kind::ready, 0, {}); }

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    //! The fraction done of a `downloading` state; 0 otherwise.
    double fraction() const { return fraction_; }
    //! The message of a `failed` state; empty otherwise.
    const std::string& message() const { return message_; }

    friend bool operator==(const ModelState& a, const ModelState& b)
    {
        if (a.kind_ != b.kind_) {
            return false;
        }
        switch (a.kind_) {
        case Kind::downloading: return a.fraction_ == b.fraction_;
        case Kind::failed: return a.message_ == b.message_;
        default: return true;
        }
    }

private:
    ModelState(Kind kind, double fraction, std::string message)
        : kind_(kind), fraction_(fraction), message_(std::move(message))
    {
    }

    Kind kind_;
    double fraction_;
    std::string message_;
};

} // namespace corvane
