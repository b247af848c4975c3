#pragma once

#include "Dictation/DeliveryMode.h"
#include "Dictation/DictationSettings.h"
#include "Dictation/DictationTrigger.h"
#include "Engine/Generation/CleanupProvider.h"
#include "Engine/Speech/Language.h"
#include "Platform/UserDefaults.h"
#include "Storage/HistoryRetention.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

//! How the application looks: following the desktop, or forced light or dark.
enum class AppAppearance { system, light, dark };
//! The dictation pill: the full one with key hints, or only the voice in a small capsule.
enum class PillStyle { standard, compact };

//! The pill's place as fractions of the visible frame of its screen (x from the left edge,
//! y from the bottom edge).
struct PillAnchor {
    double x = 0;
    double y = 0;
    friend bool operator==(const PillAnchor&, const PillAnchor&) = default;
};

//! Every user preference, each under a key equal to its name in the user-defaults store.
//! Main thread only. Every set writes its key, even when the value is unchanged; `changed`
//! is emitted only when the value really changes. Unreadable stored values read as their
//! defaults, silently, and are left as they are in the store.
class AppSettings : public QObject {
    Q_OBJECT

public:
    enum class Key {
        trigger, spokenPunctuation, cleanupEnabled, cleanupProvider, notesProvider, notesAutomatically,
        deliveryMode, restoreClipboard, language, freeMemoryWhenIdle, retention, launchAtLogin,
        onboardingCompleted, microphoneUID, firstMeetingSeen, detectCalls, calendarTitles, meetingReminders,
        calendarOfferClosed, lastBuild, appearance, pillStyle, meetingsExpanded, transcriptShown, pillAnchor,
        claudeBaseURL, openAIBaseURL, hubEndpoint,
    };
    Q_ENUM(Key)

    //! The stored key of a preference.
    static const char* keyName(Key key);

    //! Reads every key from `defaults`; `physicalMemory` (bytes) decides the cleanup default.
    AppSettings(UserDefaults& defaults, std::uint64_t physicalMemory, QObject* parent = nullptr);

    //! The machine's physical memory in bytes, as the kernel reports it.
    static std::uint64_t machinePhysicalMemory();

    const DictationTrigger& trigger() const { return trigger_; }
    bool spokenPunctuation() const { return spokenPunctuation_; }
    bool cleanupEnabled() const { return cleanupEnabled_; }
    CleanupProvider cleanupProvider() const { return cleanupProvider_; }
    CleanupProvider notesProvider() const { return notesProvider_; }
    bool notesAutomatically() const { return notesAutomatically_; }
    DeliveryMode deliveryMode() const { return deliveryMode_; }
    bool restoreClipboard() const { return restoreClipboard_; }
    const std::optional<Language>& language() const { return language_; }
    bool freeMemoryWhenIdle() const { return freeMemoryWhenIdle_; }
    HistoryRetention retention() const { return retention_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    bool onboardingCompleted() const { return onboardingCompleted_; }
    const std::optional<std::string>& microphoneUID() const { return microphoneUID_; }
    bool firstMeetingSeen() const { return firstMeetingSeen_; }
    bool detectCalls() const { return detectCalls_; }
    bool calendarTitles() const { return calendarTitles_; }
    bool meetingReminders() const { return meetingReminders_; }
    bool calendarOfferClosed() const { return calendarOfferClosed_; }
    const std::optional<std::string>& lastBuild() const { return lastBuild_; }
    AppAppearance appearance() const { return appearance_; }
    PillStyle pillStyle() const { return pillStyle_; }
    bool meetingsExpanded() const { return meetingsExpanded_; }
    bool transcriptShown() const { return transcriptShown_; }
    const std::optional<PillAnchor>& pillAnchor() const { return pillAnchor_; }
    //! The address of the Claude service; tests point it at a local server.
    const std::string& claudeBaseURL() const { return claudeBaseURL_; }
    //! The address of the OpenAI service; tests point it at a local server.
    const std::string& openAIBaseURL() const { return openAIBaseURL_; }
    //! The address of the model hub every model downloads from; HF_ENDPOINT when set, else
    //! the hub itself, unless stored. Read when the models are built.
    const std::string& hubEndpoint() const { return hubEndpoint_; }

    void setTrigger(DictationTrigger value);
    void setSpokenPunctuation(bool value);
    void setCleanupEnabled(bool value);
    void setCleanupProvider(CleanupProvider value);
    void setNotesProvider(CleanupProvider value);
    void setNotesAutomatically(bool value);
    void setDeliveryMode(DeliveryMode value);
    void setRestoreClipboard(bool value);
    void setLanguage(std::optional<Language> value);
    void setFreeMemoryWhenIdle(bool value);
    void setRetention(HistoryRetention value);
    void setLaunchAtLogin(bool value);
    void setOnboardingCompleted(bool value);
    void setMicrophoneUID(std::optional<std::string> value);
    void setFirstMeetingSeen(bool value);
    void setDetectCalls(bool value);
    void setCalendarTitles(bool value);
    void setMeetingReminders(bool value);
    void setCalendarOfferClosed(bool value);
    void setLastBuild(std::optional<std::string> value);
    void setAppearance(AppAppearance value);
    void setPillStyle(PillStyle value);
    void setMeetingsExpanded(bool value);
    void setTranscriptShown(bool value);
    void setPillAnchor(std::optional<PillAnchor> value);
    void setClaudeBaseURL(std::string value);
    void setOpenAIBaseURL(std::string value);
    void setHubEndpoint(std::string value);

    //! The snapshot a dictation starts from.
    DictationSettings dictationSettings() const;

Q_SIGNALS:
    //! A preference took a different value.
    void changed(corvane::AppSettings::Key key);

private:
    template <class T, class Write>
    void assign(T& field, T value, Key key, Write write)
    {
        const bool same = field == value;
        field = std::move(value);
        write();
        if (!same) {
            Q_EMIT changed(key);
        }
    }
    void writeBool(Key key, bool value);
    void writeString(Key key, std::string_view value);
    void writeOptionalString(Key key, const std::optional<std::string>& value);
    bool readBool(Key key, bool fallback) const;

    UserDefaults& defaults_;
    DictationTrigger trigger_ = DictationTrigger::linuxDefault();
    bool spokenPunctuation_ = true;
    bool cleanupEnabled_ = false;
    CleanupProvider cleanupProvider_ = CleanupProvider::local;
    CleanupProvider notesProvider_ = CleanupProvider::local;
    bool notesAutomatically_ = true;
    DeliveryMode deliveryMode_ = DeliveryMode::paste;
    bool restoreClipboard_ = true;
    std::optional<Language> language_;
    bool freeMemoryWhenIdle_ = true;
    HistoryRetention retention_ = HistoryRetention::forever;
    bool launchAtLogin_ = false;
    bool onboardingCompleted_ = false;
    std::optional<std::string> microphoneUID_;
    bool firstMeetingSeen_ = false;
    bool detectCalls_ = true;
    bool calendarTitles_ = false;
    bool meetingReminders_ = true;
    bool calendarOfferClosed_ = false;
    std::optional<std::string> lastBuild_;
    AppAppearance appearance_ = AppAppearance::system;
    PillStyle pillStyle_ = PillStyle::standard;
    bool meetingsExpanded_ = true;
    bool transcriptShown_ = true;
    std::optional<PillAnchor> pillAnchor_;
    std::string claudeBaseURL_;
    std::string openAIBaseURL_;
    std::string hubEndpoint_;
};

std::string_view rawValue(AppAppearance appearance);
std::string_view rawValue(PillStyle style);

} // namespace corvane
