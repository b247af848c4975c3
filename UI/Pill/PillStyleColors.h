#pragma once

#include <QColor>

namespace corvane::PillColors {

//! The pill's own dark palette: it never follows the theme.
inline QColor surface() { return QColor(18, 18, 18, 230); }     // grey 0.07 at 90 %
inline QColor surfaceBorder() { return QColor(255, 255, 255, 20); } // white at 8 %
inline QColor primary() { return QColor(255, 255, 255, 217); }
inline QColor secondary() { return QColor(255, 255, 255, 140); }
inline QColor tertiary() { return QColor(255, 255, 255, 64); }
inline QColor tertiaryFill() { return QColor(255, 255, 255, 31); }
inline QColor keyFill() { return QColor(255, 255, 255, 41); }       // white at 16 %
inline QColor red() { return QColor(255, 69, 58); }

} // namespace corvane::PillColors
