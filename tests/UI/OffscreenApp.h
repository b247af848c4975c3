#pragma once

#include <QApplication>

namespace corvane::test {

//! The one Qt application of a test process, on the offscreen platform: made on first use
//! and kept for the rest of the process, so that every test of a program can draw.
inline QApplication& offscreenApp()
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui-tests";
    static char* argv[] = { name, nullptr };
    return *new QApplication(argc, argv);
}

} // namespace corvane::test
