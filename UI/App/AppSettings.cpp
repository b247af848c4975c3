/*
 * Loads the preferences into memory once and then writes each change straight through to the
 * user-defaults store. The constructor fills the fields, using a default where a stored value is
 * missing or unusable, and the getters answer from those fields without going back to the store.
 * Setters pass through assign, which updates the field, runs the write and only then emits
 * `changed`, so a slot finds both field and store up to date. The strings of keyName are the
 * stored format: renaming one makes the saved value unreachable.
 */
#include "UI/App/AppSettings.h"

#include "Engine/Hub/HubClient.h"
#include "Engine/Net/ProviderEndpoints.h"

#include <unistd.h>

namespace corvane {

namespace {

// 2^30 = 1,073,741,824 bytes, the unit of the memory rounding and of the 8 GiB threshold in the
// constructor.
constexpr std::uint64_t gibibyte = 1ull << 30;

// Reads an enum stored as text. The first entry of `cases` is the default, both for a missing key
// and for text that matches no case, so reordering such an array changes the default.
template <class Enum, std::size_t N>
Enum readEnum(const UserDefaults& defaults, const char* key, const std::array<Enum, N>& cases)
{
    auto stored = defaults.string(key);
    return stored ? enumFromRaw(cases, *stored).value_or(cases.front()) : cases.front();
}

// The system appearance must stay in front, since readEnum takes the first entry as the default.
constexpr std::array<AppAppearance, 3> allAppearances { AppAppearance::system, AppAppearance::light,
                                                        AppAppearance::dark };
constexpr std::array<PillStyle, 2> allPillStyles { PillStyle::standard, PillStyle::compact };

} // namespace

// These texts are written to the store by setAppearance, so they have to stay stable between
// releases.
std::string_view rawValue(AppAppearance appearance)
{
    switch (appearance) {
    case AppAppearance::system: return "system";
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
    }
    // Reached only by a value outside the enumerators; it gives the same text as the default
    // appearance.
    return "system";
}

std::string_view rawValue(PillStyle style)
{
    // Every style but standard is written as compact, so a third style needs a branch of its own
    // here and an entry in allPillStyles.
    return style == PillStyle::standard ? "standard" : "compact";
}

const char* AppSettings::keyName(Key key)
{
    // There is no default label, which lets the compiler warn when a new Key has no case.
    switch (key) {
    case Key::trigger: return "trigger";
    case Key::spokenPunctuation: return "spokenPunctuation";
    case Key::cleanupEnabled: return "cleanupEnabled";
    case Key::cleanupProvider: return "cleanupProvider";
    case Key::notesProvider: return "notesProvider";
    case Key::notesAutomatically: return "notesAutomatically";
    case Key::deliveryMode: return "deliveryMode";
    case Key::restoreClipboard: return "restoreClipboard";
    case Key::language: return "language";
    case Key::freeMemoryWhenIdle: return "freeMemoryWhenIdle";
    case Key::retention: return "retention";
    case Key::launchAtLogin: return "launchAtLogin";
    case Key::onboardingCompleted: return "onboardingCompleted";
    case Key::microphoneUID: return "microphoneUID";
    case Key::firstMeetingSeen: return "firstMeetingSeen";
    case Key::detectCalls: return "detectCalls";
    case Key::calendarTitles: return "calendarTitles";
    case Key::meetingReminders: return "meetingReminders";
    case Key::calendarOfferClosed: return "calendarOfferClosed";
    case Key::lastBuild: return "lastBuild";
    case Key::appearance: return "appearance";
    case Key::pillStyle: return "pillStyle";
    case Key::meetingsExpanded: return "meetingsExpanded";
    case Key::transcriptShown: return "transcriptShown";
    case Key::pillAnchor: return "pillAnchor";
    case Key::claudeBaseURL: return "claudeBaseURL";
    case Key::openAIBaseURL: return "openAIBaseURL";
    case Key::hubEndpoint: return "hubEndpoint";
    }
    return "";
}

// Multiplies the number of physical pages by the page size: 2,000,000 pages of 4096 bytes make
// 8,192,000,000 bytes. The result is 0 when sysconf cannot tell, and the constructor then leaves
// cleanup off by default.
std::uint64_t AppSettings::machinePhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    // Both factors are widened before multiplying, so the product does not overflow where long has
    // 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// Fields are set directly and not through their setters, so loading neither writes defaults into
// the store nor emits `changed`. The pill anchor at the end is the exception.
AppSettings::AppSettings(UserDefaults& defaults, std::uint64_t physicalMemory, QObject* parent)
    : QObject(parent), defaults_(defaults)
{
    if (auto stored = defaults_.object(keyName(Key::trigger))) {
        auto decoded = DictationTrigger::fromJSON(*stored);
        // A stored trigger that cannot be decoded, or is not supported, gives way to the default.
        // Without a stored one the member keeps its initial value, which is the same default.
        trigger_ = decoded && decoded->isSupported() ? *decoded : DictationTrigger::linuxDefault();
    }
    spokenPunctuation_ = readBool(Key::spokenPunctuation, true);
    // The kernel reports a little less than the installed memory: round up to whole GiB.
    const std::uint64_t roundedMemory = (physicalMemory + gibibyte - 1) / gibibyte * gibibyte;
    // Cleanup is on by default only above 8 GiB. A report of 7.7 GiB rounds up to 8 and leaves it
    // off; 15.5 GiB rounds to 16 and turns it on. A stored choice outranks the memory size.
    cleanupEnabled_ = readBool(Key::cleanupEnabled, roundedMemory > 8 * gibibyte);
    cleanupProvider_ = readEnum(defaults_, keyName(Key::cleanupProvider), allCleanupProviders);
    notesProvider_ = readEnum(defaults_, keyName(Key::notesProvider), allCleanupProviders);
    notesAutomatically_ = readBool(Key::notesAutomatically, true);
    deliveryMode_ = readEnum(defaults_, keyName(Key::deliveryMode), allDeliveryModes);
    restoreClipboard_ = readBool(Key::restoreClipboard, true);
    if (auto code = defaults_.string(keyName(Key::language))) {
        language_ = Language { *code };
    }
    freeMemoryWhenIdle_ = readBool(Key::freeMemoryWhenIdle, true);
    retention_ = readEnum(defaults_, keyName(Key::retention), allHistoryRetentions);
    launchAtLogin_ = readBool(Key::launchAtLogin, false);
    onboardingCompleted_ = readBool(Key::onboardingCompleted, false);
    microphoneUID_ = defaults_.string(keyName(Key::microphoneUID));
    firstMeetingSeen_ = readBool(Key::firstMeetingSeen, false);
    detectCalls_ = readBool(Key::detectCalls, true);
    calendarTitles_ = readBool(Key::calendarTitles, false);
    meetingReminders_ = readBool(Key::meetingReminders, true);
    calendarOfferClosed_ = readBool(Key::calendarOfferClosed, false);
    lastBuild_ = defaults_.string(keyName(Key::lastBuild));
    appearance_ = readEnum(defaults_, keyName(Key::appearance), allAppearances);
    pillStyle_ = readEnum(defaults_, keyName(Key::pillStyle), allPillStyles);
    meetingsExpanded_ = readBool(Key::meetingsExpanded, true);
    transcriptShown_ = readBool(Key::transcriptShown, true);
    // The built-in address fills in when the key is absent and is not stored, so a changed default
    // reaches everyone who never set an address.
    claudeBaseURL_ = defaults_.string(keyName(Key::claudeBaseURL)).value_or(ProviderEndpoints::claudeBaseURL);
    openAIBaseURL_ = defaults_.string(keyName(Key::openAIBaseURL)).value_or(ProviderEndpoints::openAIBaseURL);
    hubEndpoint_ = defaults_.string(keyName(Key::hubEndpoint)).value_or(HubClient::defaultEndpoint());

    // Stays empty when the stored value is malformed, and the write-back below then removes the
    // key, unlike other preferences, whose unreadable values remain. A valid point differs from
    // the empty field, so `changed` is emitted during construction, before anything can be
    // connected to this object.
    std::optional<PillAnchor> anchor;
    // The order of the tests matters: the value must be known to be an array of two before its
    // elements are looked at. [0.5, 0.1] becomes x 0.5 and y 0.1, while [0.5] or an array holding
    // text is refused.
    if (auto stored = defaults_.object(keyName(Key::pillAnchor)); stored && stored->is_array() && stored->size() == 2
        && (*stored)[0].is_number() && (*stored)[1].is_number()) {
        anchor = PillAnchor { (*stored)[0].get<double>(), (*stored)[1].get<double>() };
    }
    // The anchor is always written back: the same point again, or the key removed.
    setPillAnchor(anchor);
}

bool AppSettings::readBool(Key key, bool fallback) const
{
    // A stored false is a value, not a gap: only an empty result takes the fallback, so a
    // preference that defaults to true can be switched off for good.
    return defaults_.boolean(keyName(key)).value_or(fallback);
}

void AppSettings::writeBool(Key key, bool value)
{
    defaults_.set(keyName(key), value);
}

void AppSettings::writeString(Key key, std::string_view value)
{
    defaults_.set(keyName(key), std::string(value));
}

void AppSettings::writeOptionalString(Key key, const std::optional<std::string>& value)
{
    // No value is stored as no key, so the next start reads an empty optional again.
    if (value) {
        defaults_.set(keyName(key), *value);
    } else {
        defaults_.remove(keyName(key));
    }
}

// Defines a complete setter, which is why the uses below carry no semicolon. The lambda writes the
// field and not `value`, relying on assign to update the field before it calls the write. A new
// preference also needs its Key, its keyName case and a read in the constructor.
#define CORVANE_BOOL_SETTER(setter, field, key)                                                                        \
    void AppSettings::setter(bool value)                                                                               \
    {                                                                                                                  \
        assign(field, value, Key::key, [&] { writeBool(Key::key, field); });                                           \
    }

CORVANE_BOOL_SETTER(setSpokenPunctuation, spokenPunctuation_, spokenPunctuation)
CORVANE_BOOL_SETTER(setCleanupEnabled, cleanupEnabled_, cleanupEnabled)
CORVANE_BOOL_SETTER(setNotesAutomatically, notesAutomatically_, notesAutomatically)
CORVANE_BOOL_SETTER(setRestoreClipboard, restoreClipboard_, restoreClipboard)
CORVANE_BOOL_SETTER(setFreeMemoryWhenIdle, freeMemoryWhenIdle_, freeMemoryWhenIdle)
CORVANE_BOOL_SETTER(setLaunchAtLogin, launchAtLogin_, launchAtLogin)
CORVANE_BOOL_SETTER(setOnboardingCompleted, onboardingCompleted_, onboardingCompleted)
CORVANE_BOOL_SETTER(setFirstMeetingSeen, firstMeetingSeen_, firstMeetingSeen)
CORVANE_BOOL_SETTER(setDetectCalls, detectCalls_, detectCalls)
CORVANE_BOOL_SETTER(setCalendarTitles, calendarTitles_, calendarTitles)
CORVANE_BOOL_SETTER(setMeetingReminders, meetingReminders_, meetingReminders)
CORVANE_BOOL_SETTER(setCalendarOfferClosed, calendarOfferClosed_, calendarOfferClosed)
CORVANE_BOOL_SETTER(setMeetingsExpanded, meetingsExpanded_, meetingsExpanded)
CORVANE_BOOL_SETTER(setTranscriptShown, transcriptShown_, transcriptShown)

#undef CORVANE_BOOL_SETTER

#define CORVANE_ENUM_SETTER(setter, type, field, key)                                                                  \
    void AppSettings::setter(type value)                                                                               \
    {                                                                                                                  \
        assign(field, value, Key::key, [&] { writeString(Key::key, rawValue(field)); });                               \
    }

CORVANE_ENUM_SETTER(setCleanupProvider, CleanupProvider, cleanupProvider_, cleanupProvider)
CORVANE_ENUM_SETTER(setNotesProvider, CleanupProvider, notesProvider_, notesProvider)
CORVANE_ENUM_SETTER(setDeliveryMode, DeliveryMode, deliveryMode_, deliveryMode)
CORVANE_ENUM_SETTER(setRetention, HistoryRetention, retention_, retention)
CORVANE_ENUM_SETTER(setAppearance, AppAppearance, appearance_, appearance)
CORVANE_ENUM_SETTER(setPillStyle, PillStyle, pillStyle_, pillStyle)

#undef CORVANE_ENUM_SETTER

void AppSettings::setTrigger(DictationTrigger value)
{
    assign(trigger_, value, Key::trigger, [&] { defaults_.set(keyName(Key::trigger), trigger_.toJSON()); });
}

void AppSettings::setLanguage(std::optional<Language> value)
{
    // `value` is moved away here, so the lambda must read language_, which assign has already
    // filled. Only the language's code is stored, and the constructor rebuilds the Language from
    // it.
    assign(language_, std::move(value), Key::language, [&] {
        writeOptionalString(Key::language, language_ ? std::optional<std::string>(language_->code) : std::nullopt);
    });
}

void AppSettings::setMicrophoneUID(std::optional<std::string> value)
{
    assign(microphoneUID_, std::move(value), Key::microphoneUID,
           [&] { writeOptionalString(Key::microphoneUID, microphoneUID_); });
}

void AppSettings::setClaudeBaseURL(std::string value)
{
    assign(claudeBaseURL_, std::move(value), Key::claudeBaseURL, [&] { writeString(Key::claudeBaseURL, claudeBaseURL_); });
}

void AppSettings::setOpenAIBaseURL(std::string value)
{
    assign(openAIBaseURL_, std::move(value), Key::openAIBaseURL, [&] { writeString(Key::openAIBaseURL, openAIBaseURL_); });
}

void AppSettings::setHubEndpoint(std::string value)
{
    assign(hubEndpoint_, std::move(value), Key::hubEndpoint, [&] { writeString(Key::hubEndpoint, hubEndpoint_); });
}

void AppSettings::setLastBuild(std::optional<std::string> value)
{
    assign(lastBuild_, std::move(value), Key::lastBuild, [&] { writeOptionalString(Key::lastBuild, lastBuild_); });
}

void AppSettings::setPillAnchor(std::optional<PillAnchor> value)
{
    assign(pillAnchor_, value, Key::pillAnchor, [&] {
        // Stored as an array of x and y in that order, the one shape the constructor accepts. An
        // empty anchor removes the key.
        if (pillAnchor_) {
            defaults_.set(keyName(Key::pillAnchor), nlohmann::json::array({ pillAnchor_->x, pillAnchor_->y }));
        } else {
            defaults_.remove(keyName(Key::pillAnchor));
        }
    });
}

DictationSettings AppSettings::dictationSettings() const
{
    // A copy by value: a preference changed later does not alter a snapshot already taken.
    return { spokenPunctuation_, cleanupEnabled_, deliveryMode_, restoreClipboard_, language_, retention_ };
}

} // namespace corvane
