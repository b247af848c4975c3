/*
 * Turns the latest PillInputs into a painted, clickable pill. State comes in through setInputs,
 * which swaps the inputs, starts an entrance where one is due, sets the timers and reports a
 * changed size. The timers only ask for repaints; render then works out the entrance, draws the
 * still parts from a cached image and puts the moving bars on top. The mouse handlers resolve
 * presses through hits() and report them through callbacks. The size, hit and paint methods each
 * lay the pill out from the same numbers, so a change in one must be carried to the others.
 */
#include "UI/Pill/PillView.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Theme.h"
#include "UI/Pill/CardView.h"
#include "UI/Pill/PillFormat.h"
#include "UI/Pill/PillStyleColors.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <chrono>
#include <cmath>

namespace corvane {

namespace {

// Must be no less than the largest value riseFor returns, or the start of an entrance is cut off
// at the view's lower edge.
constexpr double bottomRoom = 12;
constexpr double entranceSeconds = 0.3;
// At 2 px per bar on a 4 px pitch these rows are 390 px and 54 px wide.
const BarLayout standardBars { 98, 50 };
const BarLayout compactBars { 14, 16 };
constexpr double standardPadX = 20;
// The 19 and 50 are the top offset and height of the bar area in render; moving the bars means
// changing both places.
constexpr double statusRowY = 19 + 50 + 21; // from the surface's top
constexpr double statusRowHeight = 18;
constexpr double compactHeight = 30;
constexpr double compactButton = 20;

QFont rowFont() { return Theme::system(13); }
QFont keyFont() { return Theme::system(11, QFont::DemiBold); }

double textWidth(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

//! A key cap: at least 18 px wide, 5 px of padding at each side of its text.
double keyCapWidth(const QString& key) { return std::max(18.0, std::ceil(textWidth(keyFont(), key)) + 10); }

//! A key hint: its label, 7 px, and the key cap.
double keyHintWidth(const QString& label, const QString& key)
{
    // Both hits() and paintKeyHint take their widths from here, which keeps a hint's clickable
    // area over its painted text.
    return std::ceil(textWidth(rowFont(), label)) + 7 + keyCapWidth(key);
}

//! A critically damped spring of response `entranceSeconds`, from 0 to 1.
double springProgress(double t)
{
    if (t <= 0) {
        return 0;
    }
    const double omega = 2 * M_PI / entranceSeconds;
    // At t = 0.3 this is already about 0.986, but the curve only creeps towards 1. The cut at 0.9
    // s returns exactly 1, which is what render waits for to end the entrance.
    const double x = 1 - (1 + omega * t) * std::exp(-omega * t);
    return t >= entranceSeconds * 3 ? 1.0 : std::min(1.0, x);
}

} // namespace

PillView::PillView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, move events arrive only while a button is held, and the hover highlight
    // would not follow the pointer.
    setMouseTracking(true);
    clock_.start();
    frames_.setInterval(16);
    frames_.setTimerType(Qt::PreciseTimer);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    seconds_.setInterval(1000);
    connect(&seconds_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// Counts from construction and does not follow the wall clock, so the springs are not disturbed
// when the system time is changed.
double PillView::seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }

void PillView::setInputs(PillInputs inputs)
{
    // Both flags read inputs_, so they have to be taken before it is replaced.
    const bool wasCard = isCard();
    const bool wasIdle = isIdle();
    const bool styleChanged = inputs.style != inputs_.style;
    inputs_ = std::move(inputs);
    if (styleChanged) {
        // Empty springs snap to their targets on the next frame, so the new style does not start
        // from heights left over from its last use.
        standardSprings_ = {};
        compactSprings_ = {};
    }
    // A new entrance when the pill first shows and whenever it turns into or out of a card.
    if (!isIdle() && (wasIdle || wasCard != isCard())) {
        entrance_.start();
        entranceRunning_ = true;
        ++entrances_;
    }
    // Has to follow the entrance block, since a running entrance keeps the frame timer going even
    // when the bars do not move.
    updateTimers();
    const auto size = measuredSize();
    // lastSize_ starts out invalid, so the first call reports a size even when the pill is idle.
    // The new size is stored before the callback runs, so a nested setInputs compares against the
    // right one.
    if (size != lastSize_) {
        lastSize_ = size;
        updateGeometry();
        if (onSizeChanged) {
            onSizeChanged(size);
        }
    }
    update();
}

void PillView::updateTimers()
{
    // Transcribing and inserting count as well: their bars show the waiting wave.
    const bool animateBars = !isIdle() && !isCard() && !inputs_.reduceMotion;
    // Starting an active timer restarts its interval, so inputs arriving more often than every 16
    // ms would keep putting off the next frame.
    if ((animateBars || entranceRunning_) && !frames_.isActive()) {
        frames_.start();
    } else if (!animateBars && !entranceRunning_) {
        frames_.stop();
    }
    // This timer keeps the elapsed time moving under reduced motion, when the frame timer is
    // stopped.
    if (isHandsFree() && !seconds_.isActive()) {
        seconds_.start();
    } else if (!isHandsFree()) {
        seconds_.stop();
    }
}

double PillView::riseFor() const
{
    if (inputs_.reduceMotion) {
        return 0;
    }
    // A card rises 12 px even in the compact style, as the style shapes only the pill itself.
    return inputs_.style == PillStyle::compact && !isCard() ? 3 : 12;
}

double PillView::entranceProgress() const
{
    if (!entranceRunning_) {
        return 1;
    }
    return springProgress(double(entrance_.nsecsElapsed()) / 1e9);
}

void PillView::skipEntrance()
{
    entranceRunning_ = false;
    updateTimers();
    update();
}

double PillView::entranceRise() const { return riseFor() * (1 - entranceProgress()); }

QSizeF PillView::surfaceSize() const
{
    switch (inputs_.state.kind) {
    case DictationState::Kind::idle: return { 0, 0 };
    case DictationState::Kind::card: return CardView(inputs_.state.card).size();
    default: break;
    }
    if (inputs_.style == PillStyle::compact) {
        // Compact is 14 * 2 + 54 = 82 px wide, and hands-free 5 * 2 + 54 + 2 * 28 = 120 px, each
        // button taking 20 px and an 8 px gap. The pads recur in paintCompact, render and hits().
        const double pad = isHandsFree() ? 5 : 14;
        double width = pad * 2 + compactBars.width();
        if (isHandsFree()) {
            width += 2 * (compactButton + 8);
        }
        return { width, compactHeight };
    }
    // Gives 430 by 122 px, whatever the status text or key name, so the pill keeps its size from
    // recording through to inserting.
    return { standardPadX * 2 + standardBars.width(), statusRowY + statusRowHeight + 14 };
}

QSize PillView::measuredSize() const
{
    const auto s = surfaceSize();
    return QSize(int(std::ceil(s.width())), int(std::ceil(s.height() + bottomRoom)));
}

double PillView::paintKeyHint(QPainter& painter, double right, double centreY, const QString& label, const QString& key) const
{
    const double capWidth = keyCapWidth(key);
    const double labelWidth = std::ceil(textWidth(rowFont(), label));
    // The hint is laid out leftwards from its right edge; callers subtract the returned width and
    // a 12 px gap to place the next one.
    const double width = keyHintWidth(label, key);
    const double left = right - width;
    painter.setFont(rowFont());
    painter.setPen(PillColors::secondary());
    painter.drawText(QRectF(left, centreY - statusRowHeight / 2, labelWidth + 1, statusRowHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, label);
    const QRectF cap(left + labelWidth + 7, centreY - 9, capWidth, 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PillColors::keyFill());
    painter.drawPath(Shapes::continuousRect(cap, 4.5));
    painter.setFont(keyFont());
    painter.setPen(PillColors::primary());
    painter.drawText(cap, Qt::AlignCenter, key);
    return width;
}

// Rectangles are relative to the resting surface and leave out the entrance offset. The order
// matters to chromeKey, which uses the index to tell which part is hovered. The list is empty when
// nothing can be clicked, as in hold mode, where the painted hints are only reminders.
std::vector<PillView::Hit> PillView::hits() const
{
    std::vector<Hit> result;
    if (isCard()) {
        if (auto rect = CardView(inputs_.state.card).buttonRect()) {
            result.push_back({ *rect, Hit::Action::card });
        }
        return result;
    }
    if (!isHandsFree()) {
        return result;
    }
    const auto s = surfaceSize();
    if (inputs_.style == PillStyle::compact) {
        const double y = (compactHeight - compactButton) / 2;
        result.push_back({ QRectF(5, y, compactButton, compactButton), Hit::Action::cancel });
        // With a 120 px surface this button spans 95 to 115, where paintCompact draws the
        // checkmark: 5 + 28 + 54 + 8 = 95.
        result.push_back({ QRectF(s.width() - 5 - compactButton, y, compactButton, compactButton), Hit::Action::confirm });
        return result;
    }
    const double centreY = statusRowY + statusRowHeight / 2;
    // These labels and keys must equal the ones paintStandard draws in its hands-free branch, or
    // the highlights drift off the words.
    const double cancelWidth = keyHintWidth(QStringLiteral("Cancel"), QStringLiteral("esc"));
    const double insertWidth = keyHintWidth(QStringLiteral("Insert"), inputs_.triggerName);
    const double right = s.width() - standardPadX;
    // The highlight overhangs each label by 6 px without changing the row's layout.
    result.push_back({ QRectF(right - cancelWidth - 6, centreY - 11, cancelWidth + 12, 22), Hit::Action::cancel });
    // The 12 px gap matches paintStandard. Each rectangle overhangs by 6 px, so the two meet in
    // the middle of the gap without overlapping.
    const double insertRight = right - cancelWidth - 12;
    result.push_back({ QRectF(insertRight - insertWidth - 6, centreY - 11, insertWidth + 12, 22), Hit::Action::confirm });
    return result;
}

// Painting also moves the springs on. They advance by elapsed time and not by call, so extra
// repaints do not speed the bars up.
void PillView::paintBars(QPainter& painter, const QRectF& area, const BarLayout& layout, Springs& springs)
{
    const double t = seconds();
    std::optional<std::vector<float>> bands;
    // Outside recording the bands stay unset, even if inputs_ still holds some, and that selects
    // the waiting wave.
    if (isRecording()) {
        bands = inputs_.bands;
    }
    // A fixed time of 0 freezes the wave under reduced motion, while advance snaps to it without
    // springing.
    const auto targets = VoiceBars::targets(bands, layout, inputs_.reduceMotion ? 0.0 : t);
    const auto& heights = springs.advance(targets, t, inputs_.reduceMotion);
    // A 1 px corner on a 2 px bar looks the same continuous or circular; the circular one
    // has the painter's fast path.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // The springs overshoot, so a height can pass either limit for a few frames.
        const double h = std::clamp(heights[i], 2.0, layout.maxHeight);
        painter.drawRoundedRect(QRectF(area.left() + 4.0 * double(i), area.top() + (area.height() - h) / 2, 2, h), 1, 1);
    }
}

void PillView::paintStandard(QPainter& painter, const QRectF& surface)
{
    painter.save();
    painter.setOpacity(painter.opacity() * (isRecording() ? 1.0 : 0.5));
    const double centreY = surface.top() + statusRowY + statusRowHeight / 2;
    double x = surface.left() + standardPadX;
    QString symbol, text;
    QColor symbolColor = PillColors::secondary();
    switch (inputs_.state.kind) {
    case DictationState::Kind::recording:
        symbol = QStringLiteral("mic.fill");
        text = QStringLiteral("Listening");
        symbolColor = PillColors::red();
        break;
    case DictationState::Kind::transcribing:
        symbol = QStringLiteral("text.bubble.fill");
        text = QStringLiteral("Transcribing…");
        break;
    // Idle and card never get here, because render returns before painting the chrome for them.
    default:
        symbol = QStringLiteral("text.insert");
        text = QStringLiteral("Inserting…");
        break;
    }
    Glyphs::draw(painter, symbol, QPointF(x + 7, centreY), 14, symbolColor);
    x += 14 + 8;
    painter.setFont(rowFont());
    painter.setPen(PillColors::secondary());
    const double w = std::ceil(textWidth(rowFont(), text));
    painter.drawText(QRectF(x, centreY - statusRowHeight / 2, w + 1, statusRowHeight), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += w + 8;
    if (isHandsFree()) {
        double elapsed = 0;
        // With no start time the clock shows zero. chromeKey formats the same value, and the
        // cached image is redrawn once that text changes.
        if (inputs_.startedAt) {
            elapsed = std::chrono::duration<double>(std::chrono::system_clock::now() - *inputs_.startedAt).count();
        }
        QFont mono = rowFont();
        mono.setFamily(QStringLiteral("monospace"));
        mono.setStyleHint(QFont::Monospace);
        painter.setFont(mono);
        painter.setPen(PillColors::tertiary());
        painter.drawText(QRectF(x, centreY - statusRowHeight / 2, 60, statusRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         PillFormat::elapsed(elapsed));
    }
    // The action group, from the right.
    const double right = surface.right() - standardPadX;
    const auto key = inputs_.triggerName;
    const auto esc = QStringLiteral("esc");
    if (isRecording() && !isHandsFree()) {
        const double cancel = paintKeyHint(painter, right, centreY, QStringLiteral("Cancel"), esc);
        paintKeyHint(painter, right - cancel - 12, centreY, QStringLiteral("Release to insert"), key);
    } else if (isHandsFree()) {
        // Highlights go down before the hints so that the text lies on top of them.
        for (const auto& hit : hits()) {
            const QRectF r = hit.rect.translated(surface.topLeft());
            if (hoverAt_ && r.contains(*hoverAt_)) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(PillColors::tertiaryFill());
                painter.drawPath(Shapes::capsule(r));
            }
        }
        const double cancel = paintKeyHint(painter, right, centreY, QStringLiteral("Cancel"), esc);
        paintKeyHint(painter, right - cancel - 12, centreY, QStringLiteral("Insert"), key);
    } else if (inputs_.state.kind == DictationState::Kind::transcribing) {
        // A reminder of the key only: hits() offers nothing to click while transcribing.
        paintKeyHint(painter, right, centreY, QStringLiteral("Cancel"), esc);
    }
    painter.restore();
}

void PillView::paintCompact(QPainter& painter, const QRectF& surface)
{
    const double pad = isHandsFree() ? 5 : 14;
    double x = surface.left() + pad;
    const double centreY = surface.center().y();
    if (isHandsFree()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(PillColors::keyFill());
        painter.drawEllipse(QRectF(x, centreY - 10, 20, 20));
        Glyphs::draw(painter, QStringLiteral("xmark"), QPointF(x + 10, centreY), 10, Qt::white);
        x += compactButton + 8;
    }
    // Steps over the gap left for the bars, which render draws later on top of the cached image.
    x += compactBars.width() + 8;
    if (isHandsFree()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(x, centreY - 10, 20, 20));
        Glyphs::draw(painter, QStringLiteral("checkmark"), QPointF(x + 10, centreY), 10, Qt::black);
    }
}

void PillView::render(QPainter& painter)
{
    if (isIdle()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // Read once so that the opacity and the offset belong to the same moment.
    const double progress = entranceProgress();
    // The entrance ends here, during painting; updateTimers then stops the frame timer unless the
    // bars still need it.
    if (entranceRunning_ && progress >= 1) {
        entranceRunning_ = false;
        updateTimers();
    }
    painter.save();
    painter.setOpacity(progress);
    // The pill starts low and rises into place: at progress 0.25 a rise of 12 leaves it 9 px down.
    painter.translate(0, riseFor() * (1 - progress));
    const auto s = surfaceSize();
    const QRectF surface(0, 0, s.width(), s.height());
    if (isCard()) {
        // The card is painted directly and does not touch the cached image.
        CardView(inputs_.state.card).paint(painter, surface.topLeft(), pressedHit_ == Hit::Action::card);
        painter.restore();
        return;
    }
    // The surface and its words change a few times a second at most: drawn once into an
    // image, and only the bars are drawn every frame.
    const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Whatever paintChrome's result depends on must be part of this key, or a stale image stays on
    // screen. The scale is included because a move to another screen can change it.
    const QString key = chromeKey() + QStringLiteral("|%1").arg(scale);
    if (key != chromeKey_) {
        chromeKey_ = key;
        // The image is sized in device pixels: 430 by 122 at a ratio of 1.5 becomes 645 by 183.
        // Setting the ratio before the painter opens lets paintChrome keep using logical
        // coordinates.
        chrome_ = QImage(QSize(int(std::ceil(s.width() * scale)), int(std::ceil(s.height() * scale))),
                         QImage::Format_ARGB32_Premultiplied);
        chrome_.setDevicePixelRatio(scale);
        chrome_.fill(Qt::transparent);
        QPainter layer(&chrome_);
        layer.setRenderHint(QPainter::Antialiasing);
        paintChrome(layer, surface);
    }
    painter.drawImage(surface.topLeft(), chrome_);
    if (inputs_.style == PillStyle::compact) {
        // The bars begin at 33 px hands-free and at 14 px otherwise, the same place paintCompact
        // leaves free.
        const double x = surface.left() + (isHandsFree() ? 5 + compactButton + 8 : 14);
        painter.save();
        // Multiplied into the current opacity so that dimmed bars still fade in with the entrance.
        painter.setOpacity(painter.opacity() * (isRecording() ? 1.0 : 0.5));
        paintBars(painter, QRectF(x, surface.center().y() - 8, compactBars.width(), 16), compactBars, compactSprings_);
        painter.restore();
    } else {
        paintBars(painter, QRectF(surface.left() + standardPadX, surface.top() + 19, standardBars.width(), 50), standardBars,
                  standardSprings_);
    }
    painter.restore();
}

QString PillView::chromeKey() const
{
    QString elapsed;
    // The compact style shows no time, so leaving it out of the key spares a redraw whenever the
    // text would change.
    if (isHandsFree() && inputs_.style == PillStyle::standard) {
        const double seconds = inputs_.startedAt
            ? std::chrono::duration<double>(std::chrono::system_clock::now() - *inputs_.startedAt).count()
            : 0.0;
        elapsed = PillFormat::elapsed(seconds);
    }
    // Using the index and not the pointer position means the image is redrawn only when the
    // pointer enters or leaves a part, not on every move.
    int hover = -1;
    if (hoverAt_) {
        const auto all = hits();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].rect.contains(*hoverAt_)) {
                hover = int(i);
            }
        }
    }
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(int(inputs_.style))
        .arg(int(inputs_.state.kind))
        .arg(int(inputs_.state.mode))
        .arg(inputs_.triggerName, elapsed)
        .arg(hover);
}

void PillView::paintChrome(QPainter& painter, const QRectF& surface)
{
    const auto shape = inputs_.style == PillStyle::compact ? Shapes::capsule(surface) : Shapes::continuousRect(surface, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(PillColors::surface());
    painter.drawPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(PillColors::surfaceBorder(), 1));
    const auto inner = Shapes::strokeInside(surface, 1);
    painter.drawPath(inputs_.style == PillStyle::compact ? Shapes::capsule(inner) : Shapes::continuousRect(inner, 15.5));
    if (inputs_.style == PillStyle::compact) {
        paintCompact(painter, surface);
    } else {
        paintStandard(painter, surface);
    }
}

void PillView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    render(painter);
}

void PillView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPointF p = event->position();
    const auto s = surfaceSize();
    // A press in the empty room under the surface is passed on and starts neither a click nor a
    // drag.
    if (!QRectF(QPointF(0, 0), s).contains(p)) {
        event->ignore();
        return;
    }
    // From here until the release, a set pressAt_ means that a press is in progress.
    pressAt_ = p;
    dragging_ = false;
    pressedHit_.reset();
    for (const auto& hit : hits()) {
        if (hit.rect.contains(p)) {
            pressedHit_ = hit.action;
        }
    }
    update();
}

void PillView::mouseMoveEvent(QMouseEvent* event)
{
    hoverAt_ = event->position();
    if (pressAt_) {
        const QPointF delta = event->position() - *pressAt_;
        // A shift of (2, 2) is about 2.8 px and still a click, while (3, 0) starts a drag. Once
        // begun, a drag lasts until release even if the pointer returns, and clearing pressedHit_
        // keeps it from also clicking.
        if (dragging_ || std::hypot(delta.x(), delta.y()) >= 3) {
            dragging_ = true;
            pressedHit_.reset();
            if (onDrag) {
                onDrag(false);
            }
        }
    }
    update();
}

void PillView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressAt_) {
        return;
    }
    // The press state is copied and cleared before any callback, so a handler that changes the
    // inputs finds no press in progress.
    const bool wasDragging = dragging_;
    const auto pressed = pressedHit_;
    pressAt_.reset();
    dragging_ = false;
    pressedHit_.reset();
    update();
    if (wasDragging) {
        if (onDrag) {
            onDrag(true);
        }
        return;
    }
    if (!pressed) {
        return;
    }
    // The parts are computed anew, so a click counts only if the pressed action still exists and
    // the pointer is still on it. If hands-free recording ended in between, nothing happens.
    for (const auto& hit : hits()) {
        if (hit.action == *pressed && hit.rect.contains(event->position())) {
            switch (hit.action) {
            case Hit::Action::confirm:
                if (onConfirm) {
                    onConfirm();
                }
                break;
            case Hit::Action::cancel:
                if (onCancel) {
                    onCancel();
                }
                break;
            case Hit::Action::card:
                if (onCardAction) {
                    onCardAction(inputs_.state.card);
                }
                break;
            }
            return;
        }
    }
}

void PillView::leaveEvent(QEvent*)
{
    // No more moves arrive once the pointer is outside, so the last highlight would otherwise
    // remain.
    hoverAt_.reset();
    update();
}

} // namespace corvane
