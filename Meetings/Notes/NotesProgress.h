#pragma once

namespace corvane {

//! Where a notes run stands: step `part` of `of` is under way.
struct NotesProgress {
    int part = 0;
    int of = 0;

    friend bool operator==(const NotesProgress&, const NotesProgress&) = default;
};

} // namespace corvane
