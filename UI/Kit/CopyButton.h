#pragma once

#include <QAbstractButton>
#include <QTimer>

#include <functional>

namespace corvane {

//! A copy button that shows a checkmark and "Copied" for 1.5 s after a copy that worked.
class CopyButton : public QAbstractButton {
public:
    //! `copy` copies and says whether it worked.
    CopyButton(const QString& title, int size, std::function<bool()> copy, QWidget* parent = nullptr);

    bool isShowingCopied() const { return copied_; }
    //! The symbol drawn now: "checkmark" while confirmed, "square.on.square" at rest.
    QString symbol() const;
    //! How long the confirmation stays after the last press.
    static constexpr int confirmationMilliseconds = 1500;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void pressedOnce();

    QString title_;
    std::function<bool()> copy_;
    bool copied_ = false;
    bool hovering_ = false;
    QTimer reset_;
};

} // namespace corvane
