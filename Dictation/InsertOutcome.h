#pragma once

namespace corvane {

//! Why a dictation was put on the clipboard instead of being typed.
enum class CopyReason { longRecording, secureInput, setting };

//! How a dictation reached the focused application: typed through a paste, or only copied.
struct InsertOutcome {
    enum class Kind { pasted, copied };

    Kind kind = Kind::pasted;
    //! Meaningful only for `copied`.
    CopyReason reason = CopyReason::setting;

    static InsertOutcome pasted() { return { Kind::pasted, CopyReason::setting }; }
    static InsertOutcome copied(CopyReason why) { return { Kind::copied, why }; }

    bool isCopied() const { return kind == Kind::copied; }

    friend bool operator==(const InsertOutcome& a, const InsertOutcome& b)
    {
        return a.kind == b.kind && (a.kind == Kind::pasted || a.reason == b.reason);
    }
};

} // namespace corvane
