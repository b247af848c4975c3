// The dictation pill's cost while it records: the time to draw one frame with live voice
// bars (standard and compact), beside a plain fill of the same area as the reference, and
// the process's CPU use while the pill animates for a few seconds.
//
//   cmake --build build --target PillBench && QT_QPA_PLATFORM=offscreen build/bench/PillBench

#include "UI/Pill/PillView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace corvane;

namespace {

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<float> voice(std::mt19937& random)
{
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> bands(98);
    for (auto& b : bands) {
        b = level(random);
    }
    return bands;
}

void frames(PillStyle style, DictationMode mode, const char* name)
{
    PillView view;
    PillInputs inputs;
    inputs.style = style;
    inputs.state = DictationState::recording(mode);
    view.setInputs(inputs);
    view.skipEntrance();
    const QSize size = view.measuredSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(7);
    const int count = 600;
    QElapsedTimer timer;
    // Reference: a plain fill of the same image, the least a frame can cost.
    timer.start();
    for (int i = 0; i < count; ++i) {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor(18, 18, 18, 230));
    }
    const double reference = double(timer.nsecsElapsed()) / 1e6 / count;
    timer.restart();
    for (int i = 0; i < count; ++i) {
        inputs.bands = voice(random);
        view.setInputs(inputs);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.render(painter);
    }
    const double pill = double(timer.nsecsElapsed()) / 1e6 / count;
    std::printf("%-22s %4dx%-4d frame %.3f ms (budget 4 ms: %s), plain fill %.3f ms, ratio %.1f\n", name, size.width(),
                size.height(), pill, pill < 4 ? "met" : "missed", reference, pill / reference);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    frames(PillStyle::standard, DictationMode::hold, "standard, hold");
    frames(PillStyle::standard, DictationMode::handsFree, "standard, hands-free");
    frames(PillStyle::compact, DictationMode::hold, "compact, hold");
    frames(PillStyle::compact, DictationMode::handsFree, "compact, hands-free");

    // CPU while the pill animates at its own 60 Hz with new bands 30 times a second.
    PillView view;
    PillInputs inputs;
    inputs.state = DictationState::recording(DictationMode::hold);
    view.setInputs(inputs);
    view.resize(view.measuredSize());
    view.show();
    std::mt19937 random(11);
    QTimer feed;
    feed.setInterval(33);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        inputs.bands = voice(random);
        view.setInputs(inputs);
    });
    feed.start();
    const double cpuStart = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(5000, &app, &QApplication::quit);
    app.exec();
    const double share = (cpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9);
    std::printf("CPU while the pill shows (standard, 60 Hz bars, bands at 30 Hz): %.1f %% of a core (goal under 5 %%: %s)\n",
                share * 100, share < 0.05 ? "met" : "missed");
    return 0;
}
