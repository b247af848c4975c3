#pragma once

#include "Meetings/FinalPass/FinalPassDependencies.h"
#include "Storage/Records/MeetingSegmentRecord.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace corvane {

//! One meeting's final pass: both lanes transcribed again as whole recordings, "them"
//! diarized offline, echoes removed, and the new transcript with its carried-over speaker
//! names stored in one write, after which the audio is deleted. Runs on the caller's task.
namespace FinalPass {

//! The whole pass; `progress` rises once from 0 to 1 across both lanes, weighted by their
//! lengths. Every error is thrown; one before the store write leaves the meeting unchanged.
asio::awaitable<void> run(std::int64_t meetingID, const FinalPassDependencies& deps,
                          std::function<void(double)> progress);

//! The final lines of one lane; none when its file is missing or holds no samples.
asio::awaitable<std::optional<std::vector<MeetingSegmentRecord>>> transcribe(MeetingSegmentRecord::Source source,
                                                                             std::int64_t meetingID,
                                                                             const FinalPassDependencies& deps,
                                                                             std::function<void(double)> progress);

//! The 16-bit samples in a file: its size in bytes / 2; 0 when the size can't be read.
std::int64_t sampleCount(const std::filesystem::path& file);

//! True when a failed pass failed for a reason outside the recording itself: a model that
//! is not ready, was removed or can't be loaded, a download that could not run, a store
//! error, a full disk. Such a pass is not counted as an attempt and never costs the audio.
bool failedOutsideTheAudio(std::exception_ptr error);

} // namespace FinalPass

} // namespace corvane
