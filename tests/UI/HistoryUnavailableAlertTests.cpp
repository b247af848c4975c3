/*
 * Builds the alert for a history that can't be opened and checks its icon, both texts and its one
 * default button, without showing it on a screen.
 */
#include "UI/App/HistoryUnavailableAlert.h"

#include <QApplication>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace corvane;

TEST(HistoryUnavailableAlert, IsAWarningWithTheFixedTextsAndOneDefaultButton)
{
    // Qt reads the platform name while QApplication is constructed, so this has to come first; the
    // test then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "tests";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);

    const auto alert = HistoryUnavailableAlert::make();
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    EXPECT_EQ(alert->text().toStdString(), "Corvane couldn't open its history");
    EXPECT_EQ(alert->informativeText().toStdString(),
              "Dictation still works, but your saved history and vocabulary aren't available, and new dictations and "
              "vocabulary changes are kept only until Corvane quits. Meetings can't be recorded until then.");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->defaultButton(), alert->button(QMessageBox::Ok));
}
