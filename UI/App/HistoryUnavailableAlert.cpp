/*
 * Builds the fixed warning in one step and runs it in another, so a caller can also get the
 * configured box without blocking; show() returns only once the box is closed.
 */
#include "UI/App/HistoryUnavailableAlert.h"

#include <QApplication>

namespace corvane::HistoryUnavailableAlert {

std::unique_ptr<QMessageBox> make(QWidget* parent)
{
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(QStringLiteral("Corvane couldn't open its history"));
    alert->setInformativeText(QStringLiteral(
        "Dictation still works, but your saved history and vocabulary aren't available, and new dictations and "
        "vocabulary changes are kept only until Corvane quits. Meetings can't be recorded until then."));
    alert->setStandardButtons(QMessageBox::Ok);
    alert->setDefaultButton(QMessageBox::Ok);
    return alert;
}

void show(QWidget* parent)
{
    auto alert = make(parent);
    alert->setWindowModality(Qt::ApplicationModal);
    // Shown before exec() so that raising and activating act on a visible window; placed after
    // exec(), they would run only once the alert was closed.
    alert->show();
    alert->raise();
    alert->activateWindow();
    alert->exec();
}

} // namespace corvane::HistoryUnavailableAlert
