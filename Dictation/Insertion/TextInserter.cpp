/*
 * Delivers a dictation either as a plain copy left on the clipboard or as a paste that borrows the
 * clipboard for a moment. The paste depends on its order: save the old content, write the text,
 * note its serial, send the keys, wait, restore.
 */
#include "Dictation/Insertion/TextInserter.h"

#include "Base/Log.h"

#include <optional>

namespace corvane {

namespace {
const Logger logger(LogCategory::dictation);
} // namespace

TextInserter::TextInserter(Pasteboarding& pasteboard, KeystrokeSending& keystrokes,
                           const SecureInputChecking& secureInput, Duration restoreDelay, Sleeper sleep)
    : pasteboard_(pasteboard), keystrokes_(keystrokes), secureInput_(secureInput), restoreDelay_(restoreDelay),
      sleep_(std::move(sleep))
{
}

asio::awaitable<InsertOutcome> TextInserter::insert(std::string text, bool copyOnly, bool restoreClipboard,
                                                    double duration)
{
    // The first reason that applies wins: a 400 s recording with `copyOnly` reports `setting`,
    // without it `longRecording`, as does one of exactly 300 s.
    std::optional<CopyReason> copyReason;
    if (copyOnly) {
        copyReason = CopyReason::setting;
    } else if (duration >= longRecordingSeconds) {
        copyReason = CopyReason::longRecording;
    } else if (secureInput_.isSecureInputEnabled()) {
        copyReason = CopyReason::secureInput;
    }
    if (copyReason) {
        // An ordinary entry: clipboard managers keep what the user is to paste themselves.
        pasteboard_.write(text, false);
        co_return InsertOutcome::copied(*copyReason);
    }

    std::optional<std::vector<PasteboardItemSnapshot>> saved;
    if (restoreClipboard) {
        // Must come before the write, or the dictation itself would be saved.
        saved = co_await pasteboard_.snapshot();
    }
    pasteboard_.write(text, true);
    const auto ours = pasteboard_.changeCount();
    if (ours == 0) {
        // The clipboard did not take our text: a paste now would type the old content.
        logger.error("The clipboard refused the dictation; nothing was pasted");
        co_return InsertOutcome::pasted();
    }
    if (!keystrokes_.sendPaste()) {
        logger.error("The paste keys could not be sent");
    }
    if (!saved) {
        co_return InsertOutcome::pasted();
    }
    try {
        // The application fetches the clipboard some time after the keys arrive; restoring at once
        // could make it paste the old content.
        co_await sleep_(restoreDelay_);
    } catch (...) {
        // An interrupted wait counts as done.
    }
    // A different count means the clipboard changed hands during the wait, and the newer content
    // is kept.
    if (pasteboard_.changeCount() == ours) {
        pasteboard_.restore(*saved);
    }
    co_return InsertOutcome::pasted();
}

} // namespace corvane
