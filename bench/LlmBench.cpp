// Throughput of the local language-model runtime, memory around a load and unload, and the
// latency of one cleanup. Usage: LlmBench MODEL_FOLDER [PROMPT_IDS_JSON]
// (bench/llm_bench.sh runs it beside the reference implementation on the same prompt.)
#include "Engine/Generation/CleanupPrompt.h"
#include "Engine/Generation/MLXCleanupModel.h"
#include "Engine/Kernels/MemorySetup.h"
#include "Engine/Models/MlxWorker.h"
#include "Engine/LLM/ModelContainer.h"

#include <asio/co_spawn.hpp>
#include <mlx/memory.h>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace corvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Returns 0 when the file can't be read, since both counts start at 0 and a failed extraction
// leaves them so.
std::size_t residentBytes()
{
    // The first two fields of statm are total and resident size, counted in pages, hence the
    // multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}

// Drives io on the calling thread until op has finished, then hands back its value or rethrows its
// exception. T needs a default constructor, because a coroutine that throws still passes a T to
// the completion handler.
template <class T>
T awaitOn(asio::io_context& io, asio::awaitable<T> op)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    // The handler writes to this function's locals by reference, which holds because the loop
    // below doesn't leave before done is set. It runs on the thread that drives io, so done needs
    // no atomic.
    asio::co_spawn(io, std::move(op), [&](std::exception_ptr e, T v) {
        error = e;
        value = std::move(v);
        done = true;
    });
    // The loop ends with this one operation, not when io has run dry; other handlers still queued
    // on io wait for the next call.
    while (!done) {
        io.run_one_for(10ms);
    }
    // An io_context that runs out of work stays stopped, and the next call's run_one_for would
    // then return at once without running a handler.
    io.restart();
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

//! Page faults this process took so far that needed no disk read (fresh pages mapped in).
long minorFaults()
{
    // The count only grows over the life of the process, so a caller takes the difference of two
    // readings.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

//! Resident memory read on `worker`, after everything queued there (releases) ran.
std::size_t settledResident(asio::io_context& io, MlxWorker& worker)
{
    std::function<std::size_t(const std::atomic<bool>&)> read = [](const std::atomic<bool>&) { return residentBytes(); };
    return awaitOn(io, worker.run(std::move(read)));
}

const std::string fortyWords =
    "so um basically what i wanted to say is that uh the quarterly report is mostly done but we still need "
    "the numbers from the sales team and uh maybe a chart or two before we can send it to the board on monday";

} // namespace

int main(int argc, char** argv)
{
    corvane::kernels::setUpProcessMemory();
    if (argc < 2) {
        std::cerr << "usage: LlmBench MODEL_FOLDER [PROMPT_IDS_JSON]\n";
        return 2;
    }
    const fs::path folder = argv[1];
    asio::io_context io;

    // Throughput on a fixed prompt, greedy, 32 new tokens (after one warm-up run).
    std::vector<int> prompt;
    if (argc > 2) {
        // The argument is a JSON array of integers, such as [1, 2, 3]. Malformed text throws, and
        // nothing here catches it, so the program ends.
        prompt = nlohmann::json::parse(std::string(argv[2])).get<std::vector<int>>();
    } else {
        for (int i = 0; i < 64; ++i) {
            // Gives 1000, 8919, 16838, then 4757 as 23757 wraps at 20000. All ids lie in 1000 to
            // 20999, and the model's vocabulary must contain them.
            prompt.push_back(1000 + (i * 7919) % 20000); // a fixed stand-in prompt
        }
    }
    {
        // Load, both runs and the release of the container happen inside this one job, on the
        // worker's thread. Folder and prompt are captured by reference, as awaitOn blocks until
        // the job is done.
        std::function<nlohmann::json(const std::atomic<bool>&)> job = [&](const std::atomic<bool>&) {
            auto container = ModelContainer::load(folder, QwenTokenizerLoader { HubClient(folder) });
            GenerationParameters p;
            p.maxTokens = 32;
            std::set<int> none; // run all 32 tokens, as the reference run does
            generateTokens(container->model, prompt, p, none, [](int) {}, {});
            // Read after the warm-up, so the difference covers the measured run alone and leaves
            // out pages first touched by the load.
            const auto faultsBefore = minorFaults();
            const auto info = generateTokens(container->model, prompt, p, none, [](int) {}, {});
            const auto faults = minorFaults() - faultsBefore;
            // The cache figure is the memory MLX's allocator keeps for reuse, in millions of
            // bytes. Decode speed leaves out one token: 32 generated tokens in 0.5 s count as 31 /
            // 0.5 = 62 per second.
            return nlohmann::json { { "prompt_tokens", info.promptTokens },
                                    { "page_faults", faults },
                                    { "mlx_cache_mb", double(mlx::core::get_cache_memory()) / 1e6 },
                                    { "prefill_tps", info.promptTokens / info.prefillSeconds },
                                    { "decode_tps", (info.generatedTokens - 1) / info.decodeSeconds } };
        };
        MlxWorker worker;
        std::cout << "runtime " << awaitOn(io, worker.run(std::move(job))).dump() << "\n";
    }

    // Memory around a load and an unload, and the latency of one cleanup once loaded.
    const auto temp = fs::temp_directory_path() / ("corvane-llmbench-" + std::to_string(::getpid()));
    auto model = std::make_shared<MLXCleanupModel>("bench/model", temp, 600s);
    // The model folder is rebuilt under a temporary root named after the process id, so parallel
    // runs don't collide. Only regular files at the top level are copied; subfolders are skipped.
    fs::create_directories(model->repositoryFolder());
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            fs::copy_file(entry.path(), model->repositoryFolder() / entry.path().filename());
        }
    }
    // Opening the stream creates an empty file, and this happens after the copies are complete.
    std::ofstream(model->markerURL()).flush();

    // A first round pages in MLX's code and one-off state.
    awaitOn(io, model->generate({ "s", "hi", 2, Effort::low, 0, 600s }));
    // The wrapper returns a bool because awaitOn needs a value to store and can't take an
    // awaitable of void. The model is passed as a parameter, which the coroutine frame keeps, not
    // as a capture, which would live in the lambda object.
    awaitOn(io, [](std::shared_ptr<MLXCleanupModel> m) -> asio::awaitable<bool> {
        co_await m->unload();
        co_return true;
    }(model));
    // The baseline follows a full load, generation and unload, so one-off costs sit in it as well
    // as in the last reading and cancel out in the comparison.
    const auto before = settledResident(io, *model->worker());
    awaitOn(io, [](std::shared_ptr<MLXCleanupModel> m) -> asio::awaitable<bool> {
        co_await m->prepare();
        co_return true;
    }(model));
    // Read before the cleanup runs, so its working memory isn't part of this figure.
    const auto loaded = settledResident(io, *model->worker());

    const auto request = CleanupPrompt::request(fortyWords, 600s);
    // The clock starts once prepare has finished, and the time includes the hand-over to the
    // worker and back.
    const auto start = std::chrono::steady_clock::now();
    const auto cleaned = awaitOn(io, model->generateWithStatus(request));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    awaitOn(io, [](std::shared_ptr<MLXCleanupModel> m) -> asio::awaitable<bool> {
        co_await m->unload();
        co_return true;
    }(model));
    const auto after = settledResident(io, *model->worker());
    fs::remove_all(temp);

    // The three sizes are in bytes. A ratio near 1 means the unload gave the memory back: 420 MB
    // after against 400 MB before prints 1.05.
    std::cout << "memory " << nlohmann::json { { "before", before }, { "loaded", loaded }, { "after_unload", after },
                                               { "after_over_before", double(after) / double(before) } }
                                      .dump()
              << "\n";
    std::cout << "cleanup " << nlohmann::json { { "words", 40 }, { "max_tokens", request.maxTokens },
                                                { "seconds", seconds }, { "hit_limit", cleaned.hitTokenLimit },
                                                { "text", cleaned.text } }
                                       .dump()
              << "\n";
    return 0;
}
