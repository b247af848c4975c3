#pragma once

#include <QMessageBox>

#include <memory>

class QWidget;

namespace corvane {

//! The warning shown when the history database fell back to memory: once at start-up and
//! each time the user asks to start a meeting. Main thread only.
namespace HistoryUnavailableAlert {

//! The alert, not yet shown: a warning with the fixed message and informative text and
//! one default button.
std::unique_ptr<QMessageBox> make(QWidget* parent = nullptr);

//! Brings the application to the front and runs the alert modally.
void show(QWidget* parent = nullptr);

} // namespace HistoryUnavailableAlert

} // namespace corvane
