#pragma once

#include "UI/Kit/Appearance.h"

#include <QObject>
#include <QDBusVariant>
#include <QVariant>

#include <optional>

namespace corvane {

//! Follows the desktop's light or dark preference and its animation setting through the
//! freedesktop settings portal ("org.freedesktop.appearance" color-scheme,
//! "org.gnome.desktop.interface" enable-animations), and its change signal. Where no portal
//! answers, the application palette's lightness decides the appearance and motion stays on.
//! Main thread only.
class DesktopAppearance : public QObject {
    Q_OBJECT

public:
    explicit DesktopAppearance(QObject* parent = nullptr);

    Appearance appearance() const { return appearance_; }
    bool reduceMotion() const { return reduceMotion_; }
    //! Whether the portal answered at start.
    bool portalAnswered() const { return portalAnswered_; }

    //! The appearance for a portal color-scheme value (1 dark, 2 light); nothing for 0 (no
    //! preference) or anything else.
    static std::optional<Appearance> fromColorScheme(const QVariant& value);
    //! The appearance a palette reads as: dark when its window colour is darker than its text.
    static Appearance fromPalette(const QPalette& palette);

Q_SIGNALS:
    void appearanceChanged(corvane::Appearance appearance);
    void reduceMotionChanged(bool reduceMotion);

private Q_SLOTS:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

private:
    void setAppearance(Appearance appearance);

    Appearance appearance_ = Appearance::light;
    bool reduceMotion_ = false;
    bool portalAnswered_ = false;
};

} // namespace corvane
