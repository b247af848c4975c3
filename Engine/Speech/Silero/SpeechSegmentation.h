#pragma once

#include "Engine/Speech/SampleRange.h"
#include "Engine/Speech/Silero/SegmentationSettings.h"
#include "Engine/Speech/SpeechEdge.h"
#include "Engine/Speech/VoiceActivityStream.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace corvane {

//! Turns window probabilities (one per 512 samples) into speech, for whole buffers and for
//! streams. Pure functions of the probabilities and the settings.
namespace SpeechSegmentation {

//! The speech segments of a buffer of `sampleCount` samples whose windows have
//! `probabilities`, in order, each widened by the margin (halving the gap where two margins
//! would meet) and clamped to the buffer.
std::vector<SampleRange> segments(const std::vector<float>& probabilities, std::size_t sampleCount,
                                  const SegmentationSettings& settings, const DetectorConfiguration& detector);

//! Advances `state` over the windows of one block with `probabilities` (the network state is
//! the caller's) and returns at most one edge: a start at the first speech window less the
//! margin, once the speech has lasted `minSpeechDuration` (shorter speech gives no edge at
//! all); an end at the first silent window plus the margin once the silence has lasted
//! `minSilenceDuration`; or an end where speech reaches `maxSpeechDuration`. An edge that
//! would be the block's second waits for the next block.
std::optional<SpeechEdge> advance(VoiceActivityStreamState& state, const std::vector<float>& probabilities,
                                  const SegmentationSettings& settings, const DetectorConfiguration& detector);

} // namespace SpeechSegmentation

} // namespace corvane
