#pragma once

namespace corvane {

class PulseConnection;

//! Whether capture is possible right now, as the permission checks ask it: there is no
//! permission store on Linux, so the answer is whether the audio server lets us record.
//! Each check opens a stream briefly and closes it; it blocks for at most a few seconds.
namespace AudioAccess {

//! The server is reachable and the default input can be recorded.
bool microphone(PulseConnection& connection);
//! The default output's monitor can be recorded.
bool systemAudio(PulseConnection& connection);

} // namespace AudioAccess

} // namespace corvane
