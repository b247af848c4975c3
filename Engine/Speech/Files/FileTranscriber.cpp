/*
 * Both `transcribe` overloads funnel into `segments`, which detects speech ranges, obtains a model
 * and recognises the ranges in order. The file overload decodes first, passes no cuts and joins
 * the pieces into one string; the sample overload passes its cuts on and returns the pieces with
 * their times. Where cuts fall inside a range, `segments` asks for timed words and hands them to
 * `split`. The methods keep their working data in locals, so one call leaves nothing in the object
 * for the next.
 */
#include "Engine/Speech/Files/FileTranscriber.h"

#include "Base/Whitespace.h"

#include "Base/Task.h"
#include "Engine/Speech/Files/FileTranscriptionError.h"

namespace corvane {

namespace {

// Turns sample indices into seconds: index 8000 is 0.5 s.
constexpr double sampleRate = 16000.0;

} // namespace

FileTranscriber::FileTranscriber(std::shared_ptr<VoiceActivityDetecting> vad, SpeechModelProvider speechModel,
                                 Decoder decode)
    : vad_(std::move(vad)), speechModel_(std::move(speechModel)), decode_(std::move(decode))
{
}

const std::vector<std::string>& FileTranscriber::supportedTypes()
{
    static const std::vector<std::string> types { "audio/mpeg", "audio/mp4", "audio/wav", "video/mp4",
                                                  "video/quicktime" };
    return types;
}

// Word times count from the segment's start, while cuts and bounds are on the recording's clock,
// so `start` is added first. With start 10, end 20 and a cut at 14, a word at 3.0 to 4.0 has its
// midpoint at 13.5 and joins [10, 14]; one at 3.5 to 4.5 lands on 14.0 and joins [14, 20].
std::vector<TimedText> FileTranscriber::split(const std::vector<TimedText>& words, const std::vector<double>& cuts,
                                              double start, double end)
{
    std::vector<double> bounds { start };
    if (words.size() >= 2) {
        bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    }
    bounds.push_back(end);
    const std::size_t intervals = bounds.size() - 1;
    std::vector<std::string> texts(intervals);
    for (const auto& word : words) {
        const double position = start + (word.start + word.end) * 0.5;
        for (std::size_t k = 0; k < intervals; ++k) {
            // The first interval has no lower limit and the last no upper one, so a word timed
            // slightly outside the segment still lands in a piece instead of being lost.
            const bool afterLower = k == 0 || bounds[k] <= position;
            const bool beforeUpper = k + 1 == intervals || position < bounds[k + 1];
            if (afterLower && beforeUpper) {
                texts[k] += texts[k].empty() ? word.text : " " + word.text;
                break;
            }
        }
    }
    std::vector<TimedText> pieces;
    for (std::size_t k = 0; k < intervals; ++k) {
        auto text = trimWhitespace(texts[k]);
        // An interval without text gives no piece, and its neighbours keep their own bounds, so
        // the result can have gaps.
        if (!text.empty()) {
            pieces.push_back({ bounds[k], bounds[k + 1], std::move(text) });
        }
    }
    return pieces;
}

asio::awaitable<FileTranscriber::Segments> FileTranscriber::segments(std::shared_ptr<const std::vector<float>> samples,
                                                                     std::vector<double> cuts,
                                                                     std::optional<Language> language,
                                                                     Progress progress) const
{
    // Each call is made apart from its co_await so that no argument temporary lives across
    // the suspension (GCC 12 destroys such temporaries twice when an error unwinds).
    auto detecting = vad_->segmentSpeech(*samples);
    const auto ranges = co_await std::move(detecting);
    // The model is requested only once some range is long enough. A silent recording therefore
    // returns empty, with no model name and no progress call, even when no model is ready.
    bool anyLongEnough = false;
    for (const auto& range : ranges) {
        anyLongEnough = anyLongEnough || range.count() >= shortestSegment;
    }
    if (!anyLongEnough) {
        co_return Segments {};
    }
    auto choosing = speechModel_(language);
    auto model = co_await std::move(choosing);
    Segments out;
    const std::size_t n = ranges.size();
    for (std::size_t i = 0; i < n; ++i) {
        co_await checkCancellation();
        const auto range = ranges[i];
        // Clamping keeps the copy below inside the samples, and the `range.lower < upper` test
        // skips a range that starts at or past their end.
        const std::size_t upper = std::min(range.upper, samples->size());
        if (range.count() >= shortestSegment && range.lower < upper) {
            const double start = double(range.lower) / sampleRate;
            const double end = double(range.upper) / sampleRate;
            std::vector<double> inside;
            for (double cut : cuts) {
                // Strict on both sides: a cut exactly on a segment edge divides nothing and would
                // only add an empty interval.
                if (start < cut && cut < end) {
                    inside.push_back(cut);
                }
            }
            std::vector<float> buffer(samples->begin() + std::ptrdiff_t(range.lower),
                                      samples->begin() + std::ptrdiff_t(upper));
            if (inside.empty()) {
                std::string text;
                auto recognising = model->transcribe(std::move(buffer), language);
                text = co_await std::move(recognising);
                text = trimWhitespace(text);
                if (!text.empty()) {
                    out.pieces.push_back({ start, end, std::move(text) });
                }
            } else {
                auto recognising = model->transcribeTimed(std::move(buffer), language);
                const auto words = co_await std::move(recognising);
                for (auto& piece : split(words, inside, start, end)) {
                    out.pieces.push_back(std::move(piece));
                }
            }
        }
        // Skipped ranges count too, so the fraction rises evenly and ends at 1: with four ranges,
        // 0.25, 0.5, 0.75, 1.
        if (progress) {
            progress(double(i + 1) / double(n));
        }
    }
    out.modelName = model->modelName();
    co_return out;
}

asio::awaitable<FileTranscript> FileTranscriber::transcribe(std::filesystem::path file,
                                                            std::optional<Language> language, Progress progress) const
{
    std::vector<float> decoded;
    auto decoding = decode_(std::move(file));
    decoded = co_await std::move(decoding);
    auto samples = std::make_shared<const std::vector<float>>(std::move(decoded));
    std::vector<double> noCuts;
    Segments result;
    auto working = segments(samples, noCuts, std::move(language), std::move(progress));
    result = co_await std::move(working);
    // Covers both causes: no range long enough, and recognition that gave only whitespace.
    if (result.pieces.empty()) {
        throw FileTranscriptionError::noSpeech();
    }
    FileTranscript transcript;
    for (const auto& piece : result.pieces) {
        transcript.text += (transcript.text.empty() ? "" : " ") + piece.text;
    }
    // Measures the whole recording, silence included: 160000 samples give 10 s.
    transcript.duration = double(samples->size()) / sampleRate;
    transcript.modelName = result.modelName;
    co_return transcript;
}

asio::awaitable<std::vector<TimedText>> FileTranscriber::transcribe(std::vector<float> samples,
                                                                    std::vector<double> cuts,
                                                                    std::optional<Language> language,
                                                                    Progress progress) const
{
    auto shared = std::make_shared<const std::vector<float>>(std::move(samples));
    Segments result;
    auto working = segments(shared, std::move(cuts), std::move(language), std::move(progress));
    result = co_await std::move(working);
    // The explicit move matters: `pieces` is a member of a local, which `co_return` would
    // otherwise copy.
    co_return std::move(result.pieces);
}

} // namespace corvane
