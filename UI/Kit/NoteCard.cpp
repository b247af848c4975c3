/*
 * Lays out an icon, a wrapping label and an optional trailing widget in a row on the card that
 * SheetFrame paints.
 */
#include "UI/Kit/NoteCard.h"

#include "UI/Kit/IconTile.h"
#include "UI/Kit/Theme.h"

#include <QHBoxLayout>

namespace corvane {

NoteCard::NoteCard(const QString& symbol, const QString& text, QWidget* trailing, QWidget* parent)
    : SheetFrame(14, false, parent)
{
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    // SheetFrame has already set a margin of 4 for the resting shadow, so the sides become 18 and
    // top and bottom 14. cardRect() does not read these margins, so the card keeps its size.
    const auto m = contentsMargins();
    // The card's own padding sits inside the shadow's room.
    setContentsMargins(m.left() + 14, m.top() + 10, m.right() + 14, m.bottom() + 10);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new IconTile(symbol, std::nullopt, 26, this), 0, Qt::AlignVCenter);
    label_ = new QLabel(text, this);
    label_->setFont(Theme::body());
    label_->setWordWrap(true);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::ink.resolved());
    label_->setPalette(palette);
    row->addWidget(label_, 1, Qt::AlignVCenter);
    if (trailing) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    setAccessibleName(text);
}

} // namespace corvane
