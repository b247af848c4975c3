#pragma once

#include <cstdint>

namespace corvane {

//! How much transcript, in user-perceived characters, goes into one notes request.
struct NotesBudget {
    std::int64_t singlePass = 0; //!< the largest whole transcript text sent in one request
    std::int64_t part = 0;       //!< the largest text of one part when the transcript is split

    //! The local model's budget: 24,000 / 16,000.
    static const NotesBudget local;
    //! Claude's and OpenAI's: 400,000 / 200,000.
    static const NotesBudget cloud;

    //! `cloud` for a cloud provider, else `local`.
    static NotesBudget forCloud(bool isCloud) { return isCloud ? cloud : local; }

    friend bool operator==(const NotesBudget&, const NotesBudget&) = default;
};

inline const NotesBudget NotesBudget::local { 24000, 16000 };
inline const NotesBudget NotesBudget::cloud { 400000, 200000 };

} // namespace corvane
