#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

//! Hands the title over between a page's own large title and the window's title: the
//! window title shows only once the page has scrolled more than 40 px past its rest.
class LargeTitle : public QObject {
    Q_OBJECT

public:
    explicit LargeTitle(QScrollArea* area);

    //! Whether `offset` (px past the resting position) is past the hand-over point.
    static bool isScrolledPast(double offset) { return offset > 40; }
    bool scrolledPast() const { return scrolledPast_; }

Q_SIGNALS:
    //! Only changes are reported.
    void scrolledPastChanged(bool scrolledPast);

private:
    bool scrolledPast_ = false;
};

//! The whole body of a page: a vertical scroll area on `paper` with a column at most 700 px
//! wide, centred, padded 6 above, 24 at the sides and 40 below.
class PageScroll : public QScrollArea {
public:
    explicit PageScroll(QWidget* parent = nullptr);

    //! The column's layout: pages add their rows, their `PageTitle` first.
    QVBoxLayout* column() const { return column_; }
    LargeTitle* largeTitle() const { return largeTitle_; }
    //! The column's widget.
    QWidget* columnWidget() const { return columnWidget_; }

    static constexpr int maximumColumnWidth = 700;

private:
    QVBoxLayout* column_;
    QWidget* columnWidget_;
    LargeTitle* largeTitle_;
};

//! A page's title line: Newsreader 32 px in `ink`, padded 10 at the sides.
class PageTitle : public QLabel {
public:
    explicit PageTitle(const QString& title, QWidget* parent = nullptr);
};

//! The heading above a group of rows: 12.5 px medium `muted`, padded 10 at the sides, 24
//! above and 4 below.
class DayHeading : public QLabel {
public:
    explicit DayHeading(const QString& title, QWidget* parent = nullptr);
};

} // namespace corvane
