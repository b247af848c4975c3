// The stop chain of `DictationController`: from a stopped recording to the inserted,
// saved text and the outcome card.
#include "Dictation/DictationController.h"

#include "Base/Log.h"
#include "Base/WithTimeout.h"
#include "Dictation/CleanupPolicy.h"
#include "Dictation/Text/TextMetrics.h"
#include "Dictation/Text/TextPipeline.h"
#include "Engine/Models/ModelNotReady.h"

namespace corvane {

namespace {

const Logger logger(LogCategory::dictation);

// Samples per second, used to turn a sample count into a duration: 48000 samples are 3 s.
constexpr double sampleRate = 16000.0;

bool isBlank(const std::string& text)
{
    // An empty text has no such character either, so it counts as blank.
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

//! Both identifiers known and different.
bool appChanged(const AppInfo& atStop, const AppInfo& now)
{
    // If either identifier is missing the application counts as unchanged, and the text may still
    // be pasted.
    return atStop.bundleID && now.bundleID && *atStop.bundleID != *now.bundleID;
}

} // namespace

// Waits for the recorder, transcribes under a time limit and then either inserts the text or only
// saves it. Each failure ends in a card, which `showCard` drops if the generation has moved on.
asio::awaitable<void> DictationController::finish(Session session,
                                                  std::shared_ptr<SharedResult<std::vector<float>>> stopped,
                                                  bool atLimit, Date stoppedAt)
{
    const auto generation = session.generation;
    // The start failed, and the task that watches it in `startRecording` shows the card, so
    // nothing is shown here.
    if (!co_await session.started->wait()) {
        co_return;
    }
    std::vector<float> samples;
    try {
        samples = co_await stopped->wait();
    } catch (const std::exception& e) {
        logger.error("Transcription failed: %s", e.what());
        showCard(DictationCard::of(DictationCard::Kind::noSpeech), generation);
        co_return;
    }
    // Worked out before the samples are moved away below. It covers the whole recording, silence
    // included.
    const double duration = double(samples.size()) / sampleRate;

    std::optional<Transcript> transcript;
    try {
        // The operation owns its samples and session: when the limit wins it runs on alone.
        auto shared = std::make_shared<std::vector<float>>(std::move(samples));
        // The closure must be copyable to fit in a `std::function`, so copies share one buffer. It
        // can run only once, as the call moves the samples out.
        std::function<asio::awaitable<std::optional<Transcript>>()> operation =
            [this, shared, session]() -> asio::awaitable<std::optional<Transcript>> {
            co_return co_await transcribe(std::move(*shared), session);
        };
        transcript = co_await withTimeout<std::optional<Transcript>>(transcriptionTimeout(duration), deps_.sleep,
                                                                     std::move(operation));
    } catch (const ModelNotReady&) {
        showCard(DictationCard::of(DictationCard::Kind::modelNotReady), generation);
        co_return;
    } catch (const TimedOut&) {
        showCard(DictationCard::of(DictationCard::Kind::timedOut), generation);
        co_return;
    } catch (const std::exception& e) {
        if (isCancellation(std::current_exception())) {
            // A cancelled task shows no card, and resets the state only if no newer dictation or
            // card has taken it over.
            if (generation_ == generation) {
                setState(DictationState::idle());
            }
            co_return;
        }
        logger.error("Transcription failed: %s", e.what());
        showCard(DictationCard::of(DictationCard::Kind::noSpeech), generation);
        co_return;
    }

    // No transcript means too little speech or a blank text after the pipeline.
    if (!transcript) {
        showCard(DictationCard::of(DictationCard::Kind::noSpeech), generation);
        co_return;
    }
    // The user cancelled during transcription, or something newer has begun since. The words are
    // kept in the history but don't reach any application.
    if (generation_ != generation) {
        co_await saveToHistory(transcript->result, transcript->modelName, session, stoppedAt, duration);
        co_return;
    }
    co_await insertAndShow(std::move(*transcript), session, atLimit, stoppedAt, duration);
}

asio::awaitable<void> DictationController::insertAndShow(Transcript transcript, Session session, bool atLimit,
                                                         Date stoppedAt, double duration)
{
    const auto generation = session.generation;
    setState(DictationState::inserting());
    // Compares the focus at the stop with the focus now: if the user has switched applications
    // meanwhile, the text is copied rather than typed into the wrong one.
    const bool copyOnly = appChanged(session.app, deps_.frontmostApp())
        || session.settings.deliveryMode == DeliveryMode::copyOnly;
    std::optional<InsertOutcome> outcome;
    try {
        auto insert = deps_.inserter->insert(transcript.result.text, copyOnly, session.settings.restoreClipboard,
                                             duration);
        outcome = co_await std::move(insert);
    } catch (const std::exception& e) {
        // The inserter reports its outcomes as values; a failure still keeps the dictation.
        logger.error("Inserting the dictation failed: %s", e.what());
    }
    // Saved whatever became of the insertion, and before the state leaves `inserting`.
    co_await saveToHistory(std::move(transcript.result), std::move(transcript.modelName), session, stoppedAt, duration);
    // Typed text needs no card of its own, so only one left by the cleanup step is shown, or the
    // state goes idle. A failed insertion takes the same path.
    if (!outcome || !outcome->isCopied()) {
        if (generation_ == generation) {
            showPendingCard(generation);
        }
        co_return;
    }
    // Both conditions are needed: a long recording that the user stopped gets the plain copied
    // card.
    const bool limitCopy = outcome->reason == CopyReason::longRecording && atLimit;
    // A waiting cleanup card is left alone here; the card timer shows it once this card's 4 s are
    // over.
    showCard(DictationCard::of(limitCopy ? DictationCard::Kind::stoppedAtLimit : DictationCard::Kind::copied),
             generation);
}

asio::awaitable<std::optional<DictationController::Transcript>> DictationController::transcribe(std::vector<float> samples,
                                                                                                Session session)
{
    auto trim = deps_.vad->trimToSpeech(std::move(samples));
    auto speech = co_await std::move(trim);
    // 4799 samples of speech are rejected and 4800 go on, before any model is asked for.
    if (!speech || speech->size() < minimumSpeechSamples) {
        co_return std::nullopt;
    }
    co_await checkCancellation();

    const auto& settings = session.settings;
    auto choose = deps_.speechModel(settings.language);
    auto model = co_await std::move(choose);
    auto recognise = model->transcribe(std::move(*speech), settings.language);
    auto raw = co_await std::move(recognise);
    co_await checkCancellation();

    std::shared_ptr<CleanupModel> cleanup;
    // Settled before the cleanup model is requested, so an unwanted cleanup never resolves one. A
    // transcript of 400 words still qualifies, one of 401 does not. The application is the one
    // focused at the stop.
    const bool wanted = !cleanupOff_ && generation_ == session.generation && settings.cleanupEnabled
        && TextMetrics::wordCount(raw) <= cleanupWordLimit && !CleanupPolicy::excludes(session.app.bundleID);
    if (wanted) {
        auto resolve = deps_.cleanupModel();
        cleanup = co_await std::move(resolve);
    }

    // The vocabulary is read at this point, so entries added while recording already count,
    // whereas the punctuation and language settings date from the start.
    const TextPipeline pipeline(deps_.vocabulary(), settings.spokenPunctuation, settings.language);
    auto run = pipeline.run(std::move(raw), cleanup);
    auto result = co_await std::move(run);
    co_await checkCancellation();

    // A cleanup error doesn't end the dictation: the result's text goes on, and the error only
    // leaves a card to be shown later. A superseded dictation leaves none.
    if (generation_ == session.generation && result.cleanupError) {
        const auto& error = *result.cleanupError;
        if (error.kind() == CleanupError::Kind::unauthorized) {
            // Further rejections are passed over silently for the life of the controller.
            if (!keyRejectedShown_) {
                keyRejectedShown_ = true;
                pendingCard_ = DictationCard::keyRejected(error.provider());
            }
        } else if (error.kind() == CleanupError::Kind::unavailable && cleanup
                   && cleanup->provider() == CleanupProvider::local) {
            // Never reset, so later dictations skip cleanup altogether, whichever provider is
            // chosen by then.
            cleanupOff_ = true;
            pendingCard_ = DictationCard::of(DictationCard::Kind::cleanupUnavailable);
        }
    }
    if (isBlank(result.text)) {
        co_return std::nullopt;
    }
    co_return Transcript { std::move(result), model->modelName() };
}

asio::awaitable<void> DictationController::saveToHistory(PipelineResult result, std::string modelName,
                                                         Session session, Date stoppedAt, double duration)
{
    // Uses the current settings, not the session's, so turning the history off during a dictation
    // already keeps that one out.
    const auto retention = deps_.settings().retention;
    if (retention == HistoryRetention::off) {
        co_return;
    }
    DictationRecord record;
    record.createdAt = stoppedAt;
    record.source = DictationRecord::Source::dictation;
    record.appBundleID = session.app.bundleID;
    record.appName = session.app.name;
    // Counted before the text is moved into the record on the next line.
    record.wordCount = TextMetrics::wordCount(result.text);
    record.text = std::move(result.text);
    record.originalText = std::move(result.originalText);
    record.durationSeconds = duration;
    record.model = std::move(modelName);
    try {
        auto save = deps_.history->save(std::move(record));
        co_await std::move(save);
        // Pruning follows the save, so the new record is there when the retention is applied. If
        // the save throws, pruning is skipped and the dictation carries on.
        auto prune = deps_.history->prune(retention, deps_.now());
        co_await std::move(prune);
    } catch (const std::exception& e) {
        logger.error("Saving to history failed: %s", e.what());
    }
}

} // namespace corvane
