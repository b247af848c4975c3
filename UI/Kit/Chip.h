#pragma once

#include <QAbstractButton>
#include <QWidget>

namespace corvane {

//! A static label with a symbol, `muted`, in a `rule` capsule outline, 26 px high.
class Chip : public QWidget {
public:
    Chip(const QString& text, const QString& symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
    QString symbol_;
};

//! A toggle chip: `well` capsule with `ink` medium text when on; a `rule` outline with
//! `muted` regular text when off. 26 px high.
class ChoiceChip : public QAbstractButton {
public:
    ChoiceChip(const QString& title, bool isOn, QWidget* parent = nullptr);

    void setOn(bool on);
    bool isOn() const { return on_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont titleFont() const;
    bool on_;
};

} // namespace corvane
