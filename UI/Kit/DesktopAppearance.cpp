/*
 * Reads two desktop settings over D-Bus at construction and then follows the portal's change
 * signal. A new appearance is handed to `Theme` and announced to listeners; the constructor only
 * does the former, since nobody can be connected yet. A colour scheme without a clear preference
 * falls back to the application palette, at start and on later changes alike.
 */
#include "UI/Kit/DesktopAppearance.h"

#include "UI/Kit/Theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace corvane {

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");

//! One portal setting, unwrapped from its variants; invalid when the portal does not answer.
QVariant readSetting(const QString& ns, const QString& key)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return {};
    }
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    call << ns << key;
    // Blocks the calling thread for at most 1000 ms. The constructor reads two settings, so a
    // portal that stays silent can delay it by about two seconds.
    const auto reply = bus.call(call, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    QVariant value = reply.arguments().first();
    // Read answers a variant holding a variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

std::optional<Appearance> DesktopAppearance::fromColorScheme(const QVariant& value)
{
    bool ok = false;
    // An invalid value, as `readSetting` returns without an answer, fails the conversion and so
    // ends in the palette fallback.
    const auto scheme = value.toUInt(&ok);
    if (!ok) {
        return std::nullopt;
    }
    if (scheme == 1) {
        return Appearance::dark;
    }
    if (scheme == 2) {
        return Appearance::light;
    }
    return std::nullopt;
}

Appearance DesktopAppearance::fromPalette(const QPalette& palette)
{
    // A window lightness of 30 under text of 220 reads as dark; equal values read as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
        ? Appearance::dark
        : Appearance::light;
}

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent)
{
    const auto scheme = readSetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"));
    // An answer of 0 still counts as answered, although the palette then decides the appearance.
    portalAnswered_ = scheme.isValid();
    appearance_ = fromColorScheme(scheme).value_or(fromPalette(QGuiApplication::palette()));
    const auto animations = readSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"));
    if (animations.isValid()) {
        // The setting has the opposite sense: animations disabled means reduced motion.
        reduceMotion_ = !animations.toBool();
    }
    Theme::setDesktopAppearance(appearance_);
    // The slot is looked up by its signature text at run time, so renaming it or changing its
    // parameters here or in the class alone stops updates without a compile error.
    QDBusConnection::sessionBus().connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                                          SLOT(settingChanged(QString, QString, QDBusVariant)));
}

void DesktopAppearance::setAppearance(Appearance appearance)
{
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    // Set before the signal, so listeners that resolve colours in response already get the new
    // ones.
    Theme::setDesktopAppearance(appearance);
    Q_EMIT appearanceChanged(appearance);
}

void DesktopAppearance::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value)
{
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
        setAppearance(fromColorScheme(value.variant()).value_or(fromPalette(QGuiApplication::palette())));
    } else if (ns == QLatin1String("org.gnome.desktop.interface") && key == QLatin1String("enable-animations")) {
        const bool reduce = !value.variant().toBool();
        if (reduce != reduceMotion_) {
            reduceMotion_ = reduce;
            Q_EMIT reduceMotionChanged(reduce);
        }
    }
}

} // namespace corvane
