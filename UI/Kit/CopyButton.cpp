/*
 * A press runs the copy callback and turns its result into a symbol, a tooltip and an accessible
 * name, which a single-shot timer later puts back. The symbol is derived from `copied_` at each
 * paint, while the two texts are set by hand wherever `copied_` changes.
 */
#include "UI/Kit/CopyButton.h"

#include "UI/Kit/Glyph.h"

#include <QPainter>

namespace corvane {

CopyButton::CopyButton(const QString& title, int size, std::function<bool()> copy, QWidget* parent)
    : QAbstractButton(parent), title_(title), copy_(std::move(copy))
{
    setFixedSize(size, size);
    setToolTip(title_);
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    reset_.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, here 75 ms.
    reset_.setTimerType(Qt::PreciseTimer);
    connect(&reset_, &QTimer::timeout, this, [this] {
        copied_ = false;
        setToolTip(title_);
        setAccessibleName(title_);
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] { pressedOnce(); });
}

QString CopyButton::symbol() const
{
    return copied_ ? QStringLiteral("checkmark") : QStringLiteral("square.on.square");
}

void CopyButton::pressedOnce()
{
    // A newer press replaces the pending reset; a failed copy ends the confirmation at once.
    reset_.stop();
    // A missing callback counts as a failed copy, so no confirmation appears.
    copied_ = copy_ && copy_();
    const QString tip = copied_ ? QStringLiteral("Copied") : title_;
    setToolTip(tip);
    setAccessibleName(tip);
    if (copied_) {
        reset_.start(confirmationMilliseconds);
    }
    update();
}

void CopyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Glyph::paint(painter, QRectF(rect()), symbol(), isEnabled(), hovering_, false);
}

void CopyButton::enterEvent(QEnterEvent*)
{
    hovering_ = true;
    update();
}

void CopyButton::leaveEvent(QEvent*)
{
    hovering_ = false;
    update();
}

} // namespace corvane
