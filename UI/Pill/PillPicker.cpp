/*
 * Shows one clickable card per pill style and writes the chosen style to the settings. The
 * settings hold the selection: a click calls setPillStyle() and changes nothing in the widget
 * itself, and the changed signal then refreshes every card, so the mark moves whether the change
 * came from here or elsewhere. The same path carries a new trigger name into the miniatures.
 */
#include "UI/Pill/PillPicker.h"

#include "UI/Kit/Glyphs.h"
#include "UI/Kit/Shapes.h"
#include "UI/Kit/Sheet.h"
#include "UI/Kit/Theme.h"
#include "UI/Pill/PillPreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

QString PillPicker::title(PillStyle style)
{
    return style == PillStyle::standard ? QStringLiteral("Standard") : QStringLiteral("Compact");
}

QString PillPicker::description(PillStyle style)
{
    return style == PillStyle::standard ? QStringLiteral("Shows what's happening and which keys finish it")
                                        : QStringLiteral("Only your voice, in a small capsule");
}

//! One choice: the miniature on `well`, then the selection mark, title and description.
class PillPicker::Choice : public QWidget {
public:
    Choice(PillPicker& picker, PillStyle style, bool reduceMotion)
        : QWidget(&picker), picker_(picker), style_(style)
    {
        setCursor(Qt::PointingHandCursor);
        // paintEvent() insets the card by the same margin, which leaves room for the shadow inside
        // the widget; change both together.
        const int margin = int(std::ceil(Sheet::shadowMargin(false)));
        auto* column = new QVBoxLayout(this);
        column->setSpacing(0);
        preview_ = new PillPreview(style, QString::fromStdString(picker.settings_.trigger().displayName()), reduceMotion, this);
        column->addWidget(preview_, 0, Qt::AlignHCenter);
        // The bottom margin keeps rowHeight free for the text row that paintEvent() draws, plus 14
        // px below the miniature to match those above it.
        column->setContentsMargins(margin, margin + 14, margin, margin + 14 + rowHeight);
        setAccessibleName(title(style) + QStringLiteral(", ") + description(style));
        refresh();
    }

    void refresh()
    {
        setAccessibleDescription(selected() ? QStringLiteral("selected") : QString());
        preview_->setTriggerName(QString::fromStdString(picker_.settings_.trigger().displayName()));
        update();
    }

    bool selected() const { return picker_.settings_.pillStyle() == style_; }
    static constexpr int rowHeight = 52;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing outside the widget leaves the selection alone, so a press can be taken back by
        // moving off the card.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            picker_.settings_.setPillStyle(style_);
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double margin = std::ceil(Sheet::shadowMargin(false));
        const QRectF card = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
        Sheet::paint(painter, card, 14, false, Theme::appearance());
        const QRectF previewArea(card.left(), card.top(), card.width(), card.height() - rowHeight);
        painter.save();
        // The clip rounds the fill's upper corners to the card's outline; restore() lifts it
        // before the text row is drawn.
        painter.setClipPath(Shapes::continuousRect(card, 14));
        painter.fillRect(previewArea, Theme::well.resolved());
        painter.restore();
        const double rowTop = card.bottom() - rowHeight;
        const double cy = rowTop + rowHeight / 2;
        Glyphs::draw(painter, selected() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                     QPointF(card.left() + 14 + 7.5, cy), 15, selected() ? Theme::ink.resolved() : Theme::muted.resolved());
        // 14 px inset, 15 px glyph and 10 px gap put the text 39 px inside the card.
        const double textX = card.left() + 14 + 15 + 10;
        painter.setFont(Theme::system(13, QFont::Bold));
        painter.setPen(Theme::ink.resolved());
        // Title and description fill the 52 px row evenly: 9 above, 17 + 1 + 16 for the two lines
        // and their gap, 9 below.
        painter.drawText(QRectF(textX, rowTop + 9, card.width() - textX, 17), Qt::AlignLeft | Qt::AlignVCenter, title(style_));
        painter.setFont(Theme::system(12));
        painter.setPen(Theme::muted.resolved());
        painter.drawText(QRectF(textX, rowTop + 27, card.width() - textX, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         description(style_));
        if (selected()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Theme::ink.resolved(), 1.5));
            // 13.25 is the card's radius of 14 less half the 1.5 px line, so the ring's curve
            // follows the card's edge.
            painter.drawPath(Shapes::continuousRect(Shapes::strokeInside(card, 1.5), 13.25));
        }
    }

private:
    PillPicker& picker_;
    PillStyle style_;
    PillPreview* preview_;
};

PillPicker::PillPicker(AppSettings& settings, bool reduceMotion, QWidget* parent) : QWidget(parent), settings_(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(0, 0, 0, 0);
    for (auto style : { PillStyle::standard, PillStyle::compact }) {
        auto* choice = new Choice(*this, style, reduceMotion);
        // The picker is the parent and owns the cards; choices_ just keeps pointers for refreshing
        // them.
        choices_.push_back(choice);
        column->addWidget(choice);
    }
    connect(&settings_, &AppSettings::changed, this, [this](AppSettings::Key key) {
        if (key == AppSettings::Key::pillStyle || key == AppSettings::Key::trigger) {
            for (auto* choice : choices_) {
                choice->refresh();
            }
        }
    });
}

} // namespace corvane
