#pragma once

#include "UI/App/AppSettings.h"
#include "UI/Pill/PillView.h"

#include <QTimer>
#include <QWidget>

namespace corvane {

//! A live miniature of the real pill of one style: recording, fed by a synthetic voice,
//! at 70 % of its size with the room under the surface cut away. Takes no clicks.
class PillPreview : public QWidget {
public:
    PillPreview(PillStyle style, QString triggerName, bool reduceMotion, QWidget* parent = nullptr);

    void setTriggerName(const QString& name);
    QSize sizeHint() const override;
    static constexpr double scale = 0.7;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void tick();

    PillView pill_;
    PillInputs inputs_;
    QTimer timer_;
};

} // namespace corvane
