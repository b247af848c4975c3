#pragma once

#include "Engine/Generation/CleanupProvider.h"

namespace corvane {

//! The outcome card the pill shows for 4 s after a dictation.
struct DictationCard {
    enum class Kind {
        keyRejected,           //!< the cleanup provider rejected the API key (once per run)
        noSpeech,              //!< too little speech, an empty text, or a failed transcription
        modelNotReady,         //!< the speech model (or one it needs) is not downloaded
        timedOut,              //!< transcription and pipeline took longer than the limit
        copied,                //!< the text went to the clipboard instead of being typed
        cleanupUnavailable,    //!< the on-device cleanup model is unavailable; cleanup is off until restart
        microphoneUnavailable, //!< the recorder failed to start
        stoppedAtLimit,        //!< the 1800 s limit stopped the recording and its text was copied
    };

    Kind kind = Kind::noSpeech;
    //! The provider whose key was rejected; meaningful for `keyRejected` only.
    CleanupProvider provider = CleanupProvider::local;

    static DictationCard keyRejected(CleanupProvider provider) { return { Kind::keyRejected, provider }; }
    static DictationCard of(Kind kind) { return { kind, CleanupProvider::local }; }

    friend bool operator==(const DictationCard& a, const DictationCard& b)
    {
        return a.kind == b.kind && (a.kind != Kind::keyRejected || a.provider == b.provider);
    }
};

} // namespace corvane
