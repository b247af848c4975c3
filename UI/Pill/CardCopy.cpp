/*
 * Chooses the texts of a result card from its kind; the provider matters just for a rejected key.
 * CardView draws both texts, and a kind without an action gets no button there.
 */
#include "UI/Pill/CardCopy.h"

namespace corvane::CardCopy {

QString title(const DictationCard& card)
{
    using Kind = DictationCard::Kind;
    switch (card.kind) {
    case Kind::keyRejected:
        return card.provider == CleanupProvider::openAI ? QStringLiteral("OpenAI key rejected")
                                                        : QStringLiteral("Claude key rejected");
    case Kind::noSpeech: return QStringLiteral("We couldn't hear you");
    case Kind::modelNotReady: return QStringLiteral("Speech model not ready");
    case Kind::timedOut: return QStringLiteral("Transcription timed out");
    case Kind::copied: return QStringLiteral("Copied, press Ctrl+V");
    case Kind::cleanupUnavailable: return QStringLiteral("AI cleanup couldn't load. It's off until you restart Corvane.");
    case Kind::microphoneUnavailable: return QStringLiteral("Microphone unavailable");
    case Kind::stoppedAtLimit: return QStringLiteral("Stopped at 30 minutes. Copied, press Ctrl+V");
    }
    return {};
}

// PillPanelController::isInteractive() names the kinds that have an action here in a list of its
// own. Change both together: a kind with an action that is missing there would show a button that
// clicks pass through.
std::optional<QString> action(const DictationCard& card)
{
    using Kind = DictationCard::Kind;
    switch (card.kind) {
    case Kind::keyRejected: return QStringLiteral("Settings");
    case Kind::noSpeech:
    case Kind::microphoneUnavailable: return QStringLiteral("Sound settings");
    case Kind::modelNotReady: return QStringLiteral("Models");
    case Kind::timedOut:
    case Kind::copied:
    case Kind::cleanupUnavailable:
    case Kind::stoppedAtLimit: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace corvane::CardCopy
