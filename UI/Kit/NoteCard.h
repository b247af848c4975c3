#pragma once

#include "UI/Kit/Sheet.h"

#include <QLabel>

namespace corvane {

//! An information card: a 26 px icon tile, the text taking the width, and a trailing widget.
class NoteCard : public SheetFrame {
public:
    NoteCard(const QString& symbol, const QString& text, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }

private:
    QLabel* label_;
};

} // namespace corvane
