/*
 * Supplies notes and chat answers with a model picked from the current settings, keys and model
 * states. The constructor gives a NotesRunner closures that hop to the main thread to resolve a
 * model or ask whether other work is going on, and the runner's progress is posted back there to
 * received(). Chat bypasses the runner: answer() calls resolve() itself, reads the stored context
 * and awaits ChatAnswerer. A weak lifetime token guards the hops and posts once this object is
 * gone.
 */
#include "UI/App/NotesWiring.h"

#include "Base/Error.h"
#include "Base/Executors.h"
#include "Engine/Generation/CleanupResolver.h"
#include "Engine/Generation/NotesModelChoice.h"
#include "Meetings/Chat/ChatAnswerer.h"
#include "Meetings/Chat/ChatFailure.h"
#include "Meetings/Notes/NotesFailure.h"

#include <asio/post.hpp>

#include <chrono>

namespace corvane {

namespace {

using namespace std::chrono_literals;

//! The notes requests carry their own time-outs; this one bounds only a cloud model's cleanup,
//! which notes never ask for.
constexpr Duration cloudTimeout = 120s;

} // namespace

NotesWiring::NotesWiring(Inputs inputs) : in_(std::move(inputs))
{
    const std::weak_ptr<int> life = lifetime_;
    // Copied because the closures need the executor before they can check that `this` still
    // exists.
    const auto main = in_.main;
    NotesRunnerDependencies deps { in_.store };
    // Both are asked on the main thread, where the settings, keys, models and controllers live.
    // The hops are named, not temporaries in the awaited expression (g++ 12 destroys those twice).
    deps.model = [this, life, main]() -> asio::awaitable<NotesModelResolution> {
        std::function<asio::awaitable<NotesModelResolution>()> onMain = [this, life]() -> asio::awaitable<NotesModelResolution> {
            if (life.expired()) {
                throw Cancelled();
            }
            co_return resolve();
        };
        co_return co_await runOn<NotesModelResolution>(main, std::move(onMain));
    };
    deps.busy = [this, life, main]() -> asio::awaitable<bool> {
        std::function<asio::awaitable<bool>()> onMain = [this, life]() -> asio::awaitable<bool> {
            if (life.expired()) {
                throw Cancelled();
            }
            co_return in_.meetingActive() || finalPassRunning();
        };
        co_return co_await runOn<bool>(main, std::move(onMain));
    };
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.pollInterval = 5s;
    runner_ = NotesRunner::make(std::move(deps), [this, life, main](std::int64_t id, std::optional<NotesProgress> step) {
        // In order: the runner's strand posts one after another.
        asio::post(main, [this, life, id, step] {
            if (!life.expired()) {
                received(id, step);
            }
        });
    });
}

NotesWiring::~NotesWiring()
{
    // Reset before anything else, so hops and posts still queued find the token expired instead of
    // using an object being destroyed.
    lifetime_.reset();
    // Nothing new starts; a run in flight stops at its next step (quit has awaited cancel()).
    spawnTask(backgroundExecutor(), [runner = runner_]() -> asio::awaitable<void> { co_await runner->cancel(); });
}

void NotesWiring::received(std::int64_t meetingID, std::optional<NotesProgress> step)
{
    if (step) {
        progress_[meetingID] = *step;
    } else {
        // An empty step marks the end of a run. The entry goes first, so progress_ no longer lists
        // the meeting when notifyReady() is called.
        progress_.erase(meetingID);
        notifyReady(meetingID);
    }
    onProgressChanged();
}

NotesModelResolution NotesWiring::resolve()
{
    const auto resolution = CleanupResolver::notes(in_.settings.notesProvider(), in_.keys, in_.readKey,
                                                   in_.models.isReady(ModelID::notes), in_.physicalMemory);
    // An unusable choice is returned as a value with its message, not thrown; answer() turns it
    // into a ChatFailure. The code below dereferences `choice` and relies on ready() for that.
    if (!resolution.ready()) {
        return NotesModelResolution::unavailable(resolution.message);
    }
    if (resolution.choice->kind == CleanupChoice::Kind::local) {
        // Only the local model is marked as used; a cloud choice leaves the model manager's record
        // alone.
        in_.models.markUsed(ModelID::notes, ContinuousClock::now());
        return NotesModelResolution::ready(in_.localModel, resolution.displayName);
    }
    // Built anew on each call, so a changed key or base URL takes effect at the next resolve.
    auto cloud = CleanupResolver::makeCloudModel(*resolution.choice, in_.http, cloudTimeout,
                                                 { in_.settings.claudeBaseURL(), in_.settings.openAIBaseURL() });
    return NotesModelResolution::ready(std::move(cloud), resolution.displayName);
}

NotesAvailability NotesWiring::availability()
{
    using Kind = NotesAvailability::Kind;
    switch (const auto provider = in_.settings.notesProvider()) {
    case CleanupProvider::claude:
    case CleanupProvider::openAI: {
        const auto account = provider == CleanupProvider::claude ? KeychainAccount::claudeAPIKey
                                                                  : KeychainAccount::openAIAPIKey;
        // A cloud provider needs just a stored key. The default value means available, as it does
        // for a ready local model further down.
        return in_.keys.has(account) ? NotesAvailability {} : NotesAvailability { Kind::needsKey, provider };
    }
    case CleanupProvider::local: break;
    }
    if (in_.models.isReady(ModelID::notes)) {
        return {};
    }
    const auto& states = in_.models.states();
    // Looked up with find() because the map may hold no entry for the model; a missing entry falls
    // through to needsDownload, like a state other than downloading.
    if (const auto state = states.find(ModelID::notes);
        state != states.end() && state->second.is(ModelState::Kind::downloading)) {
        return { Kind::downloading, CleanupProvider::local, state->second.fraction(), {} };
    }
    return { Kind::needsDownload, CleanupProvider::local, 0, NotesModelChoice::downloadSize(in_.physicalMemory) };
}

asio::awaitable<std::string> NotesWiring::answer(std::int64_t meetingID, std::string question)
{
    const auto resolution = resolve();
    if (!resolution.isReady()) {
        throw ChatFailure(resolution.unavailableText);
    }
    // Taken before the work starts, so that a failure can be worded for the provider in use.
    const auto provider = resolution.model->provider();
    std::vector<MeetingChatRecord> history;
    std::vector<MeetingSegmentRecord> segments;
    std::optional<std::string> notes;
    std::map<std::int64_t, std::string> names;
    std::exception_ptr error;
    try {
        history = in_.store.chat(meetingID);
        // The question itself was stored just before.
        if (!history.empty() && history.back().role == MeetingChatRecord::Role::user) {
            // The question is passed to the answerer separately and would otherwise appear twice:
            // a history of user, assistant, user is cut to the first two.
            history.pop_back();
        }
        segments = in_.store.segments(meetingID);
        // A row with empty markdown counts as having no notes.
        if (const auto row = in_.store.notes(meetingID); row && !row->markdown.empty()) {
            notes = row->markdown;
        }
        names = in_.store.speakerNames(meetingID);
    } catch (...) {
        // Kept for later, so that failures in reading and in answering go through the same
        // translation at the end.
        error = std::current_exception();
    }
    std::string text;
    if (!error) {
        try {
            text = co_await ChatAnswerer::answer(question, std::move(history), std::move(segments), std::move(notes),
                                                 resolution.model, std::move(names));
            // Stored only once the whole answer is there, so a failed request leaves no assistant
            // entry. If storing fails, the caller gets a ChatFailure and not the text.
            in_.store.appendChat(meetingID, MeetingChatRecord::Role::assistant, text, std::chrono::system_clock::now());
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (error) {
        // Cancellation passes through unchanged, so the caller can tell it from a failure that has
        // a message to show.
        if (isCancellation(error)) {
            std::rethrow_exception(error);
        }
        throw ChatFailure(NotesFailure::chatMessage(error, provider));
    }
    co_return text;
}

} // namespace corvane
