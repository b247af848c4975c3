#pragma once

#include "Dictation/DictationState.h"
#include "Storage/Date.h"
#include "UI/App/AppSettings.h"
#include "UI/Pill/VoiceBars.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvane {

//! What the pill shows: the style, the dictation's state, its latest voice bands and start
//! time, the dictate key's name and whether motion is reduced.
struct PillInputs {
    PillStyle style = PillStyle::standard;
    DictationState state;
    std::vector<float> bands;
    std::optional<Date> startedAt;
    QString triggerName = QStringLiteral("Right Ctrl");
    bool reduceMotion = false;
};

//! The pill: the standard pill (voice bars over a status row of words and key hints), the
//! compact capsule (bars only, and two round buttons hands-free), or the result card. It
//! always keeps 12 px of empty room under its surface for the entrance rise. Main thread.
class PillView : public QWidget {
public:
    explicit PillView(QWidget* parent = nullptr);

    void setInputs(PillInputs inputs);
    const PillInputs& inputs() const { return inputs_; }

    //! The surface's size for the current inputs (nothing while idle).
    QSizeF surfaceSize() const;
    //! The whole view's size: the surface and the 12 px room below it.
    QSize measuredSize() const;
    QSize sizeHint() const override { return measuredSize(); }

    //! The entrance's offset now.
    double entranceRise() const;
    //! How far the current entrance rises: 0 with reduced motion, 3 for the compact pill, else 12.
    double rise() const { return riseFor(); }
    //! How many entrances have started (a new showing, and each change between pill and card).
    int entrances() const { return entrances_; }
    bool entranceFinished() const { return entranceProgress() >= 1.0; }
    //! Shows the content in place at once, without the entrance (the style previews).
    void skipEntrance();

    //! The clickable parts, in view coordinates, with what they do.
    struct Hit {
        QRectF rect;
        enum class Action { confirm, cancel, card } action;
    };
    std::vector<Hit> hits() const;

    std::function<void()> onConfirm;
    std::function<void()> onCancel;
    std::function<void(DictationCard)> onCardAction;
    //! False on every movement of a drag of the surface, true once when it ends.
    std::function<void(bool)> onDrag;
    //! The measured size changed.
    std::function<void(QSize)> onSizeChanged;

    //! Draws one frame as the view would now, at its own size (used by the previews).
    void render(QPainter& painter);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool isCard() const { return inputs_.state.kind == DictationState::Kind::card; }
    bool isIdle() const { return inputs_.state.kind == DictationState::Kind::idle; }
    bool isRecording() const { return inputs_.state.kind == DictationState::Kind::recording; }
    bool isHandsFree() const { return isRecording() && inputs_.state.mode == DictationMode::handsFree; }
    double entranceProgress() const;
    double riseFor() const;
    double seconds() const;
    void updateTimers();

    //! The surface, its words, key hints and buttons: everything but the bars.
    void paintChrome(QPainter& painter, const QRectF& surface);
    QString chromeKey() const;
    void paintStandard(QPainter& painter, const QRectF& surface);
    void paintCompact(QPainter& painter, const QRectF& surface);
    void paintBars(QPainter& painter, const QRectF& area, const BarLayout& layout, Springs& springs);
    //! Draws a key hint ending at `right`; returns its width.
    double paintKeyHint(QPainter& painter, double right, double centreY, const QString& label, const QString& key) const;

    PillInputs inputs_;
    Springs standardSprings_;
    Springs compactSprings_;
    QElapsedTimer clock_;
    QElapsedTimer entrance_;
    bool entranceRunning_ = false;
    int entrances_ = 0;
    QTimer frames_;
    QTimer seconds_;
    QSize lastSize_;
    std::optional<Hit::Action> pressedHit_;
    std::optional<QPointF> pressAt_;
    bool dragging_ = false;
    std::optional<QPointF> hoverAt_;
    QImage chrome_;
    QString chromeKey_;
};

} // namespace corvane
