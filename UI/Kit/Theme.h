#pragma once

#include "UI/Kit/Appearance.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

//! A colour with a light and a dark value, chosen each time it is drawn.
struct ThemeColor {
    std::uint32_t light = 0; //!< 0xRRGGBB in sRGB
    std::uint32_t dark = 0;  //!< 0xRRGGBB in sRGB

    //! The value for `appearance`, opaque.
    QColor resolved(Appearance appearance) const;
    //! The value for the appearance in force now (`Theme::appearance()`).
    QColor resolved() const;
};

//! The interface's colours, fonts and duration text. Main thread only.
namespace Theme {

//! A colour from two 24-bit sRGB values, 0xRRGGBB.
constexpr ThemeColor dynamic(std::uint32_t light, std::uint32_t dark) { return { light, dark }; }

inline constexpr ThemeColor ink = dynamic(0x27251F, 0xF1EDE3);
inline constexpr ThemeColor muted = dynamic(0x6A6558, 0xA8A294);
inline constexpr ThemeColor well = dynamic(0xE1DCCF, 0x3F3B30);
inline constexpr ThemeColor rule = dynamic(0xE2DDD0, 0x3A372F);
inline constexpr ThemeColor paper = dynamic(0xF9F7F1, 0x1F1D19);
inline constexpr ThemeColor sidebarPaper = dynamic(0xEFECE3, 0x171613);
inline constexpr ThemeColor card = dynamic(0xFFFFFF, 0x2A2823);
inline constexpr ThemeColor accent = dynamic(0xA94708, 0xF5A15B);
inline constexpr ThemeColor recording = dynamic(0xD92D20, 0xFF6257);
inline constexpr ThemeColor strong = dynamic(0x27251F, 0x7A7466);
inline constexpr ThemeColor onInk = dynamic(0xFFFFFF, 0x1B1A16);
inline constexpr ThemeColor highlight = dynamic(0xF3E3A1, 0x5A4E22);

//! The stop button's fill and the meeting indicator's tile while it records; never changes.
QColor recordingFixed();
//! The meeting indicator's tile when it warns; never changes.
QColor accentFixed();

//! The appearance colours resolve against: the forced one when set, else the desktop's.
Appearance appearance();
//! The desktop's appearance, as the desktop watcher last reported it.
void setDesktopAppearance(Appearance appearance);
//! Forces an appearance (the user's setting, or a test); nothing follows the desktop again.
void forceAppearance(std::optional<Appearance> appearance);

//! The pages' base text font: the system family at 14 px.
QFont body();
//! The system family at `pixels` with `weight`.
QFont system(double pixels, QFont::Weight weight = QFont::Normal);
//! The serif display font, Newsreader medium, at a fixed pixel size.
QFont serif(double pixels);
//! Registers the bundled serif font for this process; runs once. False when it could not be
//! registered (titles then fall back to another serif at the same size).
bool registerFonts();

//! A length of time for display: "1 min" up to "59 min", then "1 hr", "1 hr 5 min".
QString durationText(double seconds);

} // namespace Theme

} // namespace corvane
