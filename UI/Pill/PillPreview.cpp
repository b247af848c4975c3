/*
 * Paints a PillView at 0.7 scale without ever showing it as a widget: a timer feeds it synthetic
 * bands ten times a second, and paintEvent has it render into this widget. With reduced motion the
 * timer stays off, so the picture changes only through setTriggerName.
 */
#include "UI/Pill/PillPreview.h"

#include "UI/Pill/PillSpectrum.h"

#include <QDateTime>
#include <QPainter>

#include <cmath>

namespace corvane {

PillPreview::PillPreview(PillStyle style, QString triggerName, bool reduceMotion, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    inputs_.style = style;
    inputs_.state = DictationState::recording(DictationMode::hold);
    inputs_.triggerName = std::move(triggerName);
    inputs_.reduceMotion = reduceMotion;
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    tick();
    if (!reduceMotion) {
        timer_.start();
    }
}

void PillPreview::setTriggerName(const QString& name)
{
    inputs_.triggerName = name;
    tick();
}

void PillPreview::tick()
{
    const double t = inputs_.reduceMotion ? 0.0
                                          : double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
    inputs_.bands = PillSpectrum::at(t);
    pill_.setInputs(inputs_);
    // The first setInputs takes the pill out of idle and so starts an entrance; without this call
    // the pill would be drawn faded and shifted.
    pill_.skipEntrance();
    pill_.resize(pill_.measuredSize());
    update();
}

QSize PillPreview::sizeHint() const
{
    const auto s = pill_.surfaceSize();
    // The surface alone counts, without the pill's bottom room: a height of 122 gives 85.4,
    // rounded up to 86.
    return QSize(int(std::ceil(s.width() * scale)), int(std::ceil(s.height() * scale)));
}

void PillPreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const auto s = pill_.surfaceSize();
    painter.translate((width() - s.width() * scale) / 2, (height() - s.height() * scale) / 2);
    painter.scale(scale, scale);
    pill_.render(painter);
}

} // namespace corvane
