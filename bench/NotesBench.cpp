// Notes for a long meeting on the machine: the notes writer over a synthetic transcript of
// MINUTES (default 60) minutes, through the local runtime with the request's own budget and
// sampling (the chunked path: parts of 16,000 characters, then the merge). Prints each request's
// prompt and generated tokens with prefill and decode speed, the total time, and the meeting's
// length over the notes time; the last line is JSON for bench/notes_bench.sh, which runs
// llama.cpp on the same token counts beside it.
// Usage: NotesBench MODEL_FOLDER [MINUTES]  (an MLX 4-bit chat model, such as SmolLM2-1.7B-Instruct)
#include "Engine/Hub/HubClient.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/LLM/ModelContainer.h"
#include "Engine/Models/MlxWorker.h"
#include "Meetings/Notes/NotesWriter.h"
#include "Meetings/Transcript/TranscriptText.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>

using namespace corvane;
namespace fs = std::filesystem;

namespace {

//! The local model's generation (the chat, its " /no_think" suffix and the sampling of the
//! product's local model), keeping each request's figures.
class MeasuredModel final : public LanguageModel {
public:
    explicit MeasuredModel(std::shared_ptr<const ModelContainer> container) : container_(std::move(container)) {}

    CleanupProvider provider() const override { return CleanupProvider::local; }

    // Runs one request on this object's own worker and records its figures. A generation that
    // throws leaves no entry in infos.
    asio::awaitable<std::string> generate(GenerationRequest request) override
    {
        GenerationParameters parameters;
        // Clamped before narrowing to int: 5,000,000,000 becomes 2147483647 instead of wrapping,
        // and a negative budget becomes 0.
        parameters.maxTokens = int(std::clamp<std::int64_t>(request.maxTokens, 0, INT_MAX));
        // The second sampling value is 0.8 only when the temperature is above 0; a greedy request
        // gets 1.0.
        parameters.sampling = { request.temperature, request.temperature > 0 ? 0.8F : 1.0F };
        std::vector<QwenTokenizer::Message> chat {
            { { "role", "system" }, { "content", request.system } },
            { { "role", "user" }, { "content", request.prompt + " /no_think" } },
        };
        // The job owns copies of the chat and parameters and a share of the container, so nothing
        // it uses on the worker's thread depends on this coroutine's frame.
        std::function<ChatOutput(const std::atomic<bool>&)> job = [container = container_, chat, parameters](
                                                                      const std::atomic<bool>& stop) {
            return generateChat(*container, chat, parameters, stop);
        };
        const auto output = co_await worker_.run(std::move(job));
        // Appended here and not inside the job, so the worker's thread never touches infos.
        infos.push_back(output.info);
        co_return output.text;
    }

    // One entry per completed request, in order of completion. main reads it after io.run has
    // returned, when no request is in flight.
    std::vector<GenerationInfo> infos;

private:
    std::shared_ptr<const ModelContainer> container_;
    // Declared after container_ and therefore destroyed before it, while the model is still held.
    MlxWorker worker_;
};

//! A meeting of `minutes` minutes: a line every 6 s (about 150 words a minute) from three
//! speakers, sentences drawn from a fixed list by a fixed sequence.
std::vector<MeetingSegmentRecord> meeting(int minutes)
{
    static const std::vector<std::string> sentences {
        "We should look at the numbers from last quarter before we decide anything about the budget.",
        "The migration to the new database is about two weeks behind because of the index rebuilds.",
        "I talked to the customer yesterday and they want the export feature before the end of the month.",
        "Can we move the design review to Thursday so that the whole team can join?",
        "The test suite takes forty minutes now, which slows every pull request down.",
        "Let's agree that Speaker 2 owns the release notes and sends a draft on Monday.",
        "Marketing needs the final screenshots by Friday, otherwise the launch page slips.",
        "I think the pricing page is confusing, people keep asking which plan includes support.",
        "The hiring plan has two backend roles and one designer for the next quarter.",
        "We decided last week to drop the old mobile client, so nobody should spend time on it.",
        "Security found a problem in the login flow, it is fixed but we need to rotate the keys.",
        "Our error rate went down after the cache change, from two percent to under half a percent.",
    };
    std::vector<MeetingSegmentRecord> segments;
    // A fixed start value gives the same transcript on each run, so timings of different runs
    // compare the same work.
    std::uint32_t state = 12345;
    // Ten lines a minute: 60 minutes make 600 segments, and 0 or fewer minutes make none.
    for (int i = 0; i < minutes * 10; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition. The first step turns 12345 into
        // 87628868.
        state = state * 1664525u + 1013904223u;
        MeetingSegmentRecord s;
        // Speaker and sentence come from higher bits, because the lowest bits of such a sequence
        // repeat after very few steps. For 87628868 the shift by 8 gives 342300, whose remainder
        // by 3 is 0, so the first line is from you.
        const int who = int((state >> 8) % 3);
        s.source = who == 0 ? MeetingSegmentRecord::Source::you : MeetingSegmentRecord::Source::them;
        // Only lines of the other side carry a speaker number, 1 or 2; for who 0 the field stays
        // unset.
        if (who > 0) {
            s.speaker = who;
        }
        s.start = i * 6.0;
        s.end = s.start + 5.5;
        // The first state shifted by 16 is 1337, and 1337 modulo 12 sentences picks index 5.
        s.text = sentences[(state >> 16) % sentences.size()];
        segments.push_back(s);
    }
    return segments;
}

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (argc < 2) {
        std::cerr << "usage: NotesBench MODEL_FOLDER [MINUTES]\n";
        return 2;
    }
    const fs::path folder = argv[1];
    // atoi reads text that isn't a number as 0, which gives a meeting without lines.
    const int minutes = argc > 2 ? std::atoi(argv[2]) : 60;
    const auto segments = meeting(minutes);
    std::string transcript;
    // The joined text serves only the character count printed below; the notes writer is given the
    // segments.
    for (const auto& line : TranscriptText::lines(segments)) {
        transcript += (transcript.empty() ? "" : "\n") + line;
    }
    std::printf("meeting: %d min, %lld words, %lld characters\n", minutes,
                static_cast<long long>(TranscriptText::wordCount(segments)),
                static_cast<long long>(TranscriptText::characterCount(transcript)));

    asio::io_context io;
    // These variables live outside the coroutine because it fills them by reference and the report
    // reads them after io.run.
    std::shared_ptr<const ModelContainer> container;
    std::shared_ptr<MeasuredModel> model;
    std::string notes;
    std::vector<NotesProgress> steps;
    double loadSeconds = 0;
    double writeSeconds = 0;
    // The lambda is passed uncalled, so co_spawn keeps the closure and its captured references
    // alive until the coroutine ends. Calling it here would leave the coroutine with a destroyed
    // temporary.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // This worker serves the load alone; generations run on the worker inside MeasuredModel.
        MlxWorker loader;
        const auto t0 = std::chrono::steady_clock::now();
        std::function<std::shared_ptr<const ModelContainer>(const std::atomic<bool>&)> load = [&](const std::atomic<bool>&) {
            return std::shared_ptr<const ModelContainer>(ModelContainer::load(folder, QwenTokenizerLoader { HubClient(folder) }));
        };
        container = co_await loader.run(std::move(load));
        loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        model = std::make_shared<MeasuredModel>(container);
        // Taken after the model and its worker exist, so writeSeconds covers the notes writer
        // alone.
        const auto t1 = std::chrono::steady_clock::now();
        std::function<void(NotesProgress)> progress = [&](NotesProgress p) {
            steps.push_back(p);
            // Progress goes to stderr, which keeps stdout for the figures and the closing JSON
            // line.
            std::fprintf(stderr, "step %d of %d\n", p.part, p.of);
        };
        notes = co_await NotesWriter::write(segments, model, std::move(progress));
        writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    }, [](std::exception_ptr e) {
        // The exception leaves through io.run and ends the program, as main doesn't catch it. The
        // report below can therefore rely on model being set.
        if (e) {
            std::rethrow_exception(e);
        }
    });
    io.run();

    nlohmann::json requests = nlohmann::json::array();
    int prompt = 0;
    int generated = 0;
    double prefill = 0;
    double decode = 0;
    for (std::size_t i = 0; i < model->infos.size(); ++i) {
        const auto& info = model->infos[i];
        // The floor of 1e-9 s keeps a request with no measured time from dividing by zero; 0
        // tokens in 0 s prints 0.0.
        std::printf("request %zu: %d prompt tokens in %.1f s (%.1f tok/s), %d generated in %.1f s (%.1f tok/s)%s\n",
                    i + 1, info.promptTokens, info.prefillSeconds, info.promptTokens / std::max(info.prefillSeconds, 1e-9),
                    info.generatedTokens, info.decodeSeconds, info.generatedTokens / std::max(info.decodeSeconds, 1e-9),
                    info.reason == StopReason::length ? " (at the limit)" : "");
        prompt += info.promptTokens;
        generated += info.generatedTokens;
        prefill += info.prefillSeconds;
        decode += info.decodeSeconds;
        requests.push_back({ { "prompt", info.promptTokens }, { "generated", info.generatedTokens } });
    }
    // Overall speeds divide total tokens by total seconds, so long requests weigh more: 4000
    // tokens in 10 s and 1000 in 5 s give 333.3, not the average of 400 and 200. An hour's meeting
    // written up in 120 s prints 30.0x.
    std::printf("load %.1f s; notes %.1f s for a %d-minute meeting (%zu requests): %.1fx faster than the meeting; "
                "prefill %.1f tok/s, decode %.1f tok/s overall\n",
                loadSeconds, writeSeconds, minutes, model->infos.size(), minutes * 60.0 / writeSeconds,
                prompt / std::max(prefill, 1e-9), generated / std::max(decode, 1e-9));
    // Notes shorter than 160 bytes are printed whole, since substr stops at the end.
    std::printf("notes begin: %s\n", notes.substr(0, 160).c_str());
    // This must stay the last output, as the script reads it from there. cout and printf share
    // stdio's buffering by default, so their order holds.
    std::cout << nlohmann::json { { "seconds", writeSeconds }, { "requests", requests } }.dump() << "\n";
    return 0;
}
