/*
 * Turns a list of button configurations into visible children of one layer; the caller's factory
 * decides what kind of widget each becomes.
 */
#include "gui/common/button_placement.h"

#include <QWidget>

namespace vorn {

std::vector<QWidget*>
placeConfiguredButtons(const std::vector<ButtonConfig>& entries, QWidget& layer,
                       const std::function<QWidget*(const ButtonConfig&)>& make)
{
    std::vector<QWidget*> buttons;
    buttons.reserve(entries.size());
    for (const ButtonConfig& entry : entries) {
        QWidget* button = make(entry);
        // Setting a parent hides a widget, so show() has to come after it.
        button->setParent(&layer);
        button->resize(static_cast<int>(entry.Width), static_cast<int>(entry.Height));
        button->move(static_cast<int>(entry.X), static_cast<int>(entry.Y));
        button->show();
        buttons.push_back(button);
    }
    return buttons;
}

} // namespace vorn
