#pragma once

#include "Dictation/DictationCard.h"
#include "UI/App/AppSettings.h"
#include "UI/Pill/PillSource.h"
#include "UI/Pill/PillView.h"

#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <vector>

#include <functional>
#include <memory>
#include <optional>

namespace corvane {

//! Owns the floating window that carries the pill: shown while a dictation runs or a card is
//! up, hidden at idle, taking the mouse only in states with something to press, placed on
//! the screen under the pointer at the stored anchor, and draggable. The window never takes
//! the keyboard focus: it is an override-redirect X11 window (on every workspace, above
//! full-screen windows) that refuses focus. Main thread only.
class PillPanelController : public QObject {
public:
    struct Options {
        //! Whether motion is reduced (read at every update).
        std::function<bool()> reduceMotion = [] { return false; };
        //! Whether a compositor runs: with one the window is translucent; without, it is cut
        //! to the pill's shape with a window mask.
        std::function<bool()> compositorRunning = [] { return false; };
        //! Asks the compositor to blur behind the window inside the given rectangles (window
        //! coordinates; none withdraws it); empty where the desktop offers no such hint.
        std::function<void(WId, const std::vector<QRect>&)> blurBehind;
    };

    PillPanelController(PillSource source, AppSettings& settings, std::function<void()> onConfirm,
                        std::function<void()> onCancel, std::function<void(DictationCard)> onCardAction, Options options);
    ~PillPanelController() override;

    //! Brings the window in line with the dictation's state.
    void update();
    //! Whether the window takes the mouse in `state`.
    static bool isInteractive(const DictationState& state);
    //! The measured size of the pill changed.
    void resize(QSize size);
    //! Puts the window where the anchor says on the current screen.
    void place();
    //! A drag of the surface moved (false) or ended (true).
    void drag(bool ended);

    QWidget* window() const { return panel_.get(); }
    PillView* view() const { return view_; }
    int showCount() const { return showCount_; }
    bool takesMouse() const { return takesMouse_; }
    QSize size() const { return size_; }

private:
    void refreshView();
    void applyMask();
    void applyInputTransparency();

    PillSource source_;
    AppSettings& settings_;
    std::function<void()> onConfirm_;
    std::function<void()> onCancel_;
    std::function<void(DictationCard)> onCardAction_;
    Options options_;
    std::unique_ptr<QWidget> panel_;
    PillView* view_ = nullptr;
    int showCount_ = 0;
    QPointer<QScreen> screen_;
    QSize size_ { 1, 1 };
    bool takesMouse_ = false;
    struct DragStart {
        QPointF mouse;  //!< bottom-up
        QPointF origin; //!< bottom-up
    };
    std::optional<DragStart> dragStart_;
    std::shared_ptr<bool> alive_;
};

} // namespace corvane
