/*
 * Turns the dictation state into a window that is shown, sized, placed and made clickable. A
 * source change queues update(), which handles showing and hiding, and then refreshView(), which
 * hands the current values to the view and reshapes the window. The view reports size changes and
 * drags back through its callbacks; size_ is the size that placing and dragging work with.
 * Placement is computed in bottom-up coordinates, so screen and window rectangles are flipped on
 * the way in and out. alive_ lets the size and source callbacks notice that the controller is
 * gone.
 */
#include "UI/Pill/PillPanelController.h"

#include "Base/Log.h"
#include "UI/Kit/Shapes.h"
#include "UI/Pill/PillPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QWindow>

namespace corvane {

namespace {

//! Top-down window-system rectangles to the bottom-up ones of the placement, and back: the
//! y axis is flipped about 0.
QRectF bottomUp(const QRectF& r) { return QRectF(r.x(), -(r.y() + r.height()), r.width(), r.height()); }
QPointF bottomUp(const QPointF& p) { return QPointF(p.x(), -p.y()); }

// Null when the point lies on no screen, such as a gap beside monitors of unequal size: update()
// then takes the primary screen, drag() keeps the current one.
QScreen* screenAt(const QPoint& point)
{
    for (auto* screen : QGuiApplication::screens()) {
        if (screen->geometry().contains(point)) {
            return screen;
        }
    }
    return nullptr;
}

} // namespace

PillPanelController::PillPanelController(PillSource source, AppSettings& settings, std::function<void()> onConfirm,
                                         std::function<void()> onCancel, std::function<void(DictationCard)> onCardAction,
                                         Options options)
    : source_(std::move(source))
    , settings_(settings)
    , onConfirm_(std::move(onConfirm))
    , onCancel_(std::move(onCancel))
    , onCardAction_(std::move(onCardAction))
    , options_(std::move(options))
    , alive_(std::make_shared<bool>(true))
{
    panel_ = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                    | Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint
                                                    | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
    panel_->setAttribute(Qt::WA_ShowWithoutActivating);
    panel_->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    panel_->setAttribute(Qt::WA_TranslucentBackground);
    panel_->setWindowTitle(QStringLiteral("Corvane dictation"));
    panel_->setFocusPolicy(Qt::NoFocus);
    panel_->resize(1, 1);
    view_ = new PillView(panel_.get());
    view_->setFocusPolicy(Qt::NoFocus);
    view_->onConfirm = [this] { if (onConfirm_) onConfirm_(); };
    view_->onCancel = [this] { if (onCancel_) onCancel_(); };
    view_->onCardAction = [this](DictationCard card) { if (onCardAction_) onCardAction_(card); };
    view_->onDrag = [this](bool ended) { drag(ended); };
    view_->onSizeChanged = [this, alive = std::weak_ptr<bool>(alive_)](QSize size) {
        if (!alive.lock()) {
            return;
        }
        // Resizing waits for the event loop, so it does not run inside the view's own callback. By
        // then the controller may be gone, hence the second check.
        QTimer::singleShot(0, panel_.get(), [this, alive, size] {
            if (alive.lock()) {
                resize(size);
            }
        });
    };
    panel_->winId(); // the native window exists from now on, so input transparency can change while shown

    connect(&settings_, &AppSettings::changed, panel_.get(), [this](AppSettings::Key key) {
        if (key == AppSettings::Key::pillStyle || key == AppSettings::Key::trigger) {
            refreshView();
        }
    });
    // A screen that goes away while the pill shows: move to the main screen.
    connect(qGuiApp, &QGuiApplication::screenRemoved, panel_.get(), [this](QScreen* gone) {
        if (screen_ == gone || !screen_) {
            screen_ = QGuiApplication::primaryScreen();
            if (panel_->isVisible()) {
                place();
            }
        }
    });
    if (source_.observe) {
        // Each change schedules one task on the main thread that reacts to the new values.
        source_.observe([this, alive = std::weak_ptr<bool>(alive_)] {
            // The source may outlive the panel (it is torn down after it): ask first.
            if (!alive.lock()) {
                return;
            }
            QTimer::singleShot(0, panel_.get(), [this, alive] {
                if (alive.lock()) {
                    // update() returns early while the panel is visible, so a change from
                    // recording to transcribing reaches the view through refreshView().
                    this->update();
                    refreshView();
                }
            });
        });
    }
    update();
}

// Expires the weak pointers before the members are destroyed, so a size or source callback fired
// during teardown returns at once.
PillPanelController::~PillPanelController() { alive_.reset(); }

bool PillPanelController::isInteractive(const DictationState& state)
{
    switch (state.kind) {
    case DictationState::Kind::recording:
    case DictationState::Kind::transcribing:
    case DictationState::Kind::inserting: return true;
    case DictationState::Kind::idle: return false;
    case DictationState::Kind::card: {
        using K = DictationCard::Kind;
        const auto k = state.card.kind;
        return k == K::keyRejected || k == K::noSpeech || k == K::modelNotReady || k == K::microphoneUnavailable;
    }
    }
    return false;
}

void PillPanelController::refreshView()
{
    PillInputs inputs;
    inputs.style = settings_.pillStyle();
    inputs.state = source_.state ? source_.state() : DictationState::idle();
    inputs.bands = source_.bands ? source_.bands() : std::vector<float> {};
    inputs.startedAt = source_.recordingStartedAt ? source_.recordingStartedAt() : std::nullopt;
    inputs.triggerName = QString::fromStdString(settings_.trigger().displayName());
    inputs.reduceMotion = options_.reduceMotion ? options_.reduceMotion() : false;
    view_->setInputs(std::move(inputs));
    // Reads the inputs and surface size back from the view, so it has to follow setInputs().
    applyMask();
}

void PillPanelController::update()
{
    const auto state = source_.state ? source_.state() : DictationState::idle();
    takesMouse_ = isInteractive(state);
    applyInputTransparency();
    if (state.kind == DictationState::Kind::idle) {
        // A drag cut short by idle would otherwise keep place() from positioning the next showing.
        dragStart_.reset();
        panel_->hide();
        refreshView();
        return;
    }
    // A pill that is already up stays where it is; the pointer's screen is looked up once per
    // showing.
    if (panel_->isVisible()) {
        return;
    }
    ++showCount_;
    QScreen* under = screenAt(QCursor::pos());
    screen_ = under ? under : QGuiApplication::primaryScreen();
    // A fresh view state for each showing: the entrance plays again.
    view_->setInputs(PillInputs {});
    refreshView();
    // Sized before place(), which computes the frame from size_. If the view also reports this
    // same size, resize() finds it equal to size_ and drops it.
    const auto measured = view_->measuredSize();
    if (measured.width() > 0 && measured.height() > 0) {
        size_ = measured;
        view_->resize(size_);
        panel_->resize(size_);
    }
    place();
    panel_->show();
    panel_->raise();
    // Applied again now that the window is shown at its new size, for the reason given in
    // applyInputTransparency().
    applyInputTransparency();
}

void PillPanelController::applyInputTransparency()
{
    auto* window = panel_->windowHandle();
    if (!window) {
        return;
    }
    // The window system takes the input region from the window's size when transparency is
    // switched off, and keeps it when the window later grows: switch it on and off again so
    // that a window taking clicks takes them over its whole current size.
    window->setFlag(Qt::WindowTransparentForInput, true);
    if (takesMouse_) {
        window->setFlag(Qt::WindowTransparentForInput, false);
    }
}

void PillPanelController::resize(QSize size)
{
    if (size.width() <= 0 || size.height() <= 0 || size == size_) {
        return;
    }
    size_ = size;
    // place() reads size_ and the input region is taken from the window's size, so both follow the
    // resizing.
    view_->resize(size_);
    panel_->resize(size_);
    applyMask();
    place();
    applyInputTransparency();
}

void PillPanelController::applyMask()
{
    const auto surface = view_->surfaceSize();
    const QRectF rect(QPointF(0, 0), surface);
    const bool card = view_->inputs().state.kind == DictationState::Kind::card;
    const bool compact = view_->inputs().style == PillStyle::compact && !card;
    const auto path = compact ? Shapes::capsule(rect) : Shapes::continuousRect(rect, 16);
    const QRegion shape = surface.isEmpty() ? QRegion() : QRegion(path.toFillPolygon().toPolygon());
    if (options_.compositorRunning && options_.compositorRunning()) {
        // Translucent over a compositor; a card's frosted material blurs what lies behind it.
        panel_->clearMask();
        if (options_.blurBehind) {
            // Stays empty for anything but a card, which withdraws the blur left by an earlier
            // card.
            std::vector<QRect> region;
            if (card) {
                for (const auto& r : shape) {
                    region.push_back(r);
                }
            }
            options_.blurBehind(panel_->winId(), region);
        }
        return;
    }
    if (!shape.isEmpty()) {
        panel_->setMask(shape);
    }
}

void PillPanelController::place()
{
    // A drag owns the position until it ends: a resize in the middle of it must not pull the pill
    // back to its anchor.
    if (dragStart_ || !screen_) {
        return;
    }
    const QRectF visible = bottomUp(QRectF(screen_->availableGeometry()));
    const auto f = PillPlacement::frame(settings_.pillAnchor(), QSizeF(size_), visible);
    // The window sits 12 px lower than the frame, and drag() adds the 12 back. With no anchor and
    // an available area 1080 px high starting at y = 0, the frame's bottom is at -1080 + 24 =
    // -1056 and the window's at -1068, 12 px above the lower edge.
    const QRectF window(f.x(), f.y() - 12, f.width(), f.height());
    const QRectF topDown = bottomUp(window); // the flip is its own inverse
    panel_->setGeometry(QRect(int(std::lround(topDown.x())), int(std::lround(topDown.y())), size_.width(), size_.height()));
}

void PillPanelController::drag(bool ended)
{
    const QPoint mouse = QCursor::pos();
    const QPointF m = bottomUp(QPointF(mouse));
    const QPointF origin = bottomUp(QRectF(panel_->geometry())).topLeft();
    // The first call records where pointer and window were; later calls add the whole distance
    // since then to that origin, so the rounding in move() does not add up. In bottom-up
    // coordinates topLeft() is the window's lower left corner.
    const DragStart s = dragStart_.value_or(DragStart { m, origin });
    const QPointF o = s.origin + (m - s.mouse);
    if (!ended) {
        dragStart_ = s;
        const QRectF topDown = bottomUp(QRectF(o, QSizeF(size_)));
        panel_->move(int(std::lround(topDown.x())), int(std::lround(topDown.y())));
        return;
    }
    // Cleared before place(), which would otherwise return without moving the window to the new
    // anchor.
    dragStart_.reset();
    if (auto* under = screenAt(mouse)) {
        screen_ = under;
    }
    if (screen_) {
        const QRectF visible = bottomUp(QRectF(screen_->availableGeometry()));
        settings_.setPillAnchor(PillPlacement::anchor(QPointF(o.x() + size_.width() * 0.5, o.y() + 12), visible));
    }
    place();
}

} // namespace corvane
