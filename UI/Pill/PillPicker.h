#pragma once

#include "UI/App/AppSettings.h"

#include <QWidget>

#include <vector>

namespace corvane {

class PillPreview;

//! The choice between the two pill styles, each a card with a live miniature above its title
//! and description. Clicking a card selects its style at once.
class PillPicker : public QWidget {
public:
    PillPicker(AppSettings& settings, bool reduceMotion, QWidget* parent = nullptr);

    //! The title and description of a style's choice.
    static QString title(PillStyle style);
    static QString description(PillStyle style);

private:
    class Choice;
    AppSettings& settings_;
    std::vector<Choice*> choices_;
};

} // namespace corvane
