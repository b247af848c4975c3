/*
 * Writes a model state as readable text for GoogleTest, which finds PrintTo by argument-dependent
 * lookup; that is why it sits in the namespace of ModelState and not in the test one.
 */
#pragma once

#include "Engine/Models/ModelState.h"

#include <ostream>

namespace corvane {

//! How test failures show a model state.
inline void PrintTo(const ModelState& state, std::ostream* out)
{
    switch (state.kind()) {
    case ModelState::Kind::downloading: *out << "downloading(" << state.fraction() << ")"; break;
    case ModelState::Kind::failed: *out << "failed(\"" << state.message() << "\")"; break;
    case ModelState::Kind::notDownloaded: *out << "notDownloaded"; break;
    case ModelState::Kind::ready: *out << "ready"; break;
    }
}

} // namespace corvane
