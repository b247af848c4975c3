/*
 * Replaces the clipboard content with the text and reports a copy; the earlier content is not
 * restored.
 */
#include "UI/App/ClipboardCopier.h"

#include <QClipboard>
#include <QGuiApplication>

namespace corvane {

asio::awaitable<InsertOutcome> ClipboardCopier::insert(std::string text, bool copyOnly, bool, double duration)
{
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(QString::fromStdString(text));
    }
    // Copy-only comes first: a 400 s recording then still reports the setting.
    if (!copyOnly && duration >= 300) {
        co_return InsertOutcome::copied(CopyReason::longRecording);
    }
    co_return InsertOutcome::copied(CopyReason::setting);
}

} // namespace corvane
