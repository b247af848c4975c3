/*
 * Replaces a meeting's live transcript with one made from its recorded audio, then deletes the
 * recording. `run` takes the lanes one after the other through `transcribe`, which for "them"
 * first finds the speaker turns and uses them both to cut the audio and to label the lines. A lane
 * without audio keeps its live lines. An error thrown before the new transcript is stored leaves
 * the audio folder in place, and `failedOutsideTheAudio` sorts such errors by cause.
 */
#include "Meetings/FinalPass/FinalPass.h"

#include "Base/Error.h"
#include "Base/Log.h"
#include "Base/Whitespace.h"
#include "Engine/Hub/HubError.h"
#include "Engine/Models/ModelNotReady.h"
#include "Engine/Net/HttpTransportError.h"
#include "Engine/Speech/Parakeet/ParakeetLoadError.h"
#include "Engine/Speech/Silero/SileroLoadError.h"
#include "Engine/Speech/Whisper/WhisperLoadError.h"
#include "Meetings/Transcript/EchoFilter.h"
#include "Meetings/Transcript/SpeakerAssigner.h"
#include "Storage/Sqlite/DatabaseError.h"

#include <cerrno>
#include <system_error>

namespace corvane::FinalPass {

namespace {

const Logger logger(LogCategory::meetings);

using Source = MeetingSegmentRecord::Source;
using Lines = std::vector<MeetingSegmentRecord>;

//! The live lines of `source`, as they stand in for a lane without audio.
Lines liveLines(const Lines& live, Source source)
{
    Lines lines;
    for (auto line : live) {
        if (line.source != source) {
            continue;
        }
        // The line is a copy that will be stored anew, so it must not carry the old row's id. Its
        // other fields, `isFinal` included, stay as they were live.
        line.id.reset();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Only a missing result falls back to the live lines. A lane whose audio held no usable text has
// an empty result, and that empty result wins.
Lines thatLane(const std::optional<Lines>& final, const Lines& live, Source source)
{
    return final ? *final : liveLines(live, source);
}

//! The offline speaker turns of "them", or none without a diarizer or when it failed.
asio::awaitable<std::optional<SpeakerAssigner>> diarize(std::int64_t meetingID, const std::vector<float>& samples,
                                                        const FinalPassDependencies& deps)
{
    if (!deps.diarizer) {
        co_return std::nullopt;
    }
    auto asking = deps.diarizer();
    auto diarizer = co_await std::move(asking);
    if (!diarizer) {
        co_return std::nullopt;
    }
    std::exception_ptr failure;
    std::vector<SpeakerSpan> spans;
    try {
        auto diarizing = diarizer->diarize(samples);
        spans = co_await std::move(diarizing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation must end the whole pass; handled like the failures below, it would let the pass
    // go on without speakers.
    if (failure && isCancellation(failure)) {
        throw Cancelled();
    }
    // Any other failure costs only the speaker labels: the lane is still transcribed, without
    // change points.
    if (failure) {
        logger.error("Diarizing meeting %lld failed: %s", static_cast<long long>(meetingID),
                     describe(failure).c_str());
        co_return std::nullopt;
    }
    SpeakerAssigner assigner;
    assigner.add(spans);
    co_return assigner;
}

// Whether the held exception is an E or derived from it, found by rethrowing it. `error` must not
// be null.
template <class E>
bool is(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Also matches std::filesystem::filesystem_error, which derives from std::system_error. An
// exhausted quota counts as a full disk; std::errc has no name for it, so the raw value is
// compared.
bool isDiskFull(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        const auto code = e.code();
        return code == std::errc::no_space_on_device || code.value() == EDQUOT;
    } catch (...) {
        return false;
    }
}

} // namespace

// Two bytes make a sample, and an odd last byte is dropped as PCMReader drops it. A file that is
// missing or can't be examined counts 0.
std::int64_t sampleCount(const std::filesystem::path& file)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        return 0;
    }
    return static_cast<std::int64_t>(size / 2);
}

// Gives none when the lane has no file or no samples, and otherwise its lines, possibly zero of
// them. Errors from reading or recognising are passed on. `deps` is held by reference across the
// awaits, so the caller must keep it alive until the result is there.
asio::awaitable<std::optional<Lines>> transcribe(Source source, std::int64_t meetingID,
                                                 const FinalPassDependencies& deps,
                                                 std::function<void(double)> progress)
{
    const auto file = deps.files.audioURL(meetingID, source);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        co_return std::nullopt;
    }
    auto samples = deps.readAudio(file);
    if (samples.empty()) {
        co_return std::nullopt;
    }

    std::optional<SpeakerAssigner> assigner;
    // This has to come before the samples are moved into `deps.segments` below. The "you" lane is
    // not diarized, so its lines get no speaker.
    if (source == Source::them) {
        auto diarizing = diarize(meetingID, samples, deps);
        assigner = co_await std::move(diarizing);
    }
    std::vector<double> cuts;
    if (assigner) {
        cuts = SpeakerAssigner::changePoints(assigner->spans);
    }

    auto transcribing = deps.segments(std::move(samples), std::move(cuts), std::move(progress));
    const auto pieces = co_await std::move(transcribing);

    Lines lines;
    for (const auto& piece : pieces) {
        // Trimmed after the vocabulary step, so a piece that this step leaves blank is dropped as
        // well.
        auto text = trimWhitespace(deps.vocabulary ? deps.vocabulary(piece.text) : piece.text);
        if (text.empty()) {
            continue;
        }
        MeetingSegmentRecord line;
        line.meetingID = meetingID;
        line.source = source;
        line.speaker = assigner ? assigner->speaker(piece.start, piece.end, 0) : std::nullopt;
        line.start = piece.start;
        line.end = piece.end;
        line.text = std::move(text);
        line.isFinal = true;
        lines.push_back(std::move(line));
    }
    co_return lines;
}

asio::awaitable<void> run(std::int64_t meetingID, const FinalPassDependencies& deps,
                          std::function<void(double)> progress)
{
    const auto youSamples = sampleCount(deps.files.audioURL(meetingID, Source::you));
    const auto themSamples = sampleCount(deps.files.audioURL(meetingID, Source::them));
    // The part of the progress bar that belongs to "you", by length. With 480,000 and 1,440,000
    // samples it is 0.25: halfway through "you" reports 0.125, halfway through "them" 0.25 + 0.5 ×
    // 0.75 = 0.625. The test for zero avoids 0 / 0 when neither lane has audio.
    const double share = youSamples + themSamples == 0
        ? 0.0
        : static_cast<double>(youSamples) / static_cast<double>(youSamples + themSamples);

    auto youPass = transcribe(Source::you, meetingID, deps, [progress, share](double f) { progress(f * share); });
    const auto you = co_await std::move(youPass);
    auto themPass = transcribe(Source::them, meetingID, deps,
                               [progress, share](double f) { progress(share + f * (1 - share)); });
    const auto them = co_await std::move(themPass);

    const auto live = deps.store.segments(meetingID);
    auto names = deps.store.speakerNames(meetingID);
    // New lines may number the speakers differently, so the names are carried over by comparing
    // with the live lines. Without a new "them" lane the live lines stay, and the stored names
    // still fit them.
    if (them) {
        names = SpeakerAssigner::carryNames(names, live, *them);
    }

    auto lines = thatLane(you, live, Source::you);
    const auto themLines = thatLane(them, live, Source::them);
    lines.insert(lines.end(), themLines.begin(), themLines.end());
    // Echoes are removed from both lanes together, after any live lines have been put in, so these
    // are filtered too.
    deps.store.replaceTranscript(meetingID, EchoFilter::removeEchoes(lines), names);
    // Only now that the new transcript is stored may the recording go.
    deps.files.deleteFolder(meetingID);
}

// Tells failures of models, downloads, the database or disk space from those that may lie in the
// recording itself. An audio file that can't be opened for lack of permission, for example, is a
// std::system_error but not a full disk, and gives false.
bool failedOutsideTheAudio(std::exception_ptr error)
{
    return is<ModelNotReady>(error) || is<WhisperLoadError>(error) || is<ParakeetLoadError>(error)
        || is<SileroLoadError>(error) || is<HubError>(error) || is<HttpTransportError>(error)
        || is<DatabaseError>(error) || isDiskFull(error);
}

} // namespace corvane::FinalPass
