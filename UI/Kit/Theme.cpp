/*
 * Resolves colours against the current appearance, builds fonts and formats durations. The
 * appearance lives in two unguarded variables that the setters only store; they trigger no
 * repaint, so new colours appear when something next resolves them.
 */
#include "UI/Kit/Theme.h"

#include "UI/Kit/KitResources.h"

#include <QApplication>
#include <QFontDatabase>

#include <cmath>
#include <mutex>

namespace corvane {

namespace {

QColor fromRGB(std::uint32_t rgb)
{
    // Takes one byte per channel: 0x27251F becomes 39, 37, 31.
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

Appearance desktopAppearance = Appearance::light;
std::optional<Appearance> forcedAppearance;

} // namespace

QColor ThemeColor::resolved(Appearance appearance) const
{
    return fromRGB(appearance == Appearance::dark ? dark : light);
}

QColor ThemeColor::resolved() const { return resolved(Theme::appearance()); }

namespace Theme {

QColor recordingFixed() { return QColor(217, 45, 32); }
QColor accentFixed() { return QColor(184, 80, 12); }

// A forced value wins; passing nullopt to forceAppearance uncovers the last desktop value, which
// is kept up to date meanwhile.
Appearance appearance() { return forcedAppearance.value_or(desktopAppearance); }
void setDesktopAppearance(Appearance appearance) { desktopAppearance = appearance; }
void forceAppearance(std::optional<Appearance> appearance) { forcedAppearance = appearance; }

QFont system(double pixels, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // Qt takes whole pixel sizes of at least 1, so 12.5 becomes 13.
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(weight);
    return font;
}

QFont body() { return system(14); }

bool registerFonts()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        // Must come first, because the font path below lies in these resources.
        initKitResources();
        registered = QFontDatabase::addApplicationFont(":/corvane/kit/Newsreader.ttf") >= 0;
    });
    return registered;
}

QFont serif(double pixels)
{
    registerFonts();
    QFont font(QStringLiteral("Newsreader"));
    font.setStyleHint(QFont::Serif);
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    font.setWeight(QFont::Medium);
    return font;
}

QString durationText(double seconds)
{
    // Rounds to the nearest minute before choosing a format: 3570 s is 59.5, so 60, shown as "1
    // hr"; 3900 s gives "1 hr 5 min". Zero, negative and non-finite lengths become 1 minute.
    auto minutes = std::llround(seconds / 60.0);
    if (!std::isfinite(seconds) || minutes < 1) {
        minutes = 1;
    }
    if (minutes < 60) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const auto hours = minutes / 60;
    const auto rest = minutes % 60;
    if (rest == 0) {
        return QStringLiteral("%1 hr").arg(hours);
    }
    return QStringLiteral("%1 hr %2 min").arg(hours).arg(rest);
}

} // namespace Theme

} // namespace corvane
