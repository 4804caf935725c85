/*
 * Keeps a widget's responder as an untyped pointer in a dynamic property, and answers menu
 * commands from a table of callbacks.
 */
#include "app/MenuResponder.h"

#include <QVariant>
#include <QWidget>

namespace norvale {

namespace {

constexpr const char* kResponderProperty = "norvaleMenuResponder";

}  // namespace

void setMenuResponder(QWidget* widget, MenuResponder* responder) {
    // Setting an invalid QVariant removes the dynamic property, so menuResponder() returns null
    // afterwards.
    widget->setProperty(kResponderProperty, responder ? QVariant::fromValue(static_cast<void*>(responder)) : QVariant());
}

MenuResponder* menuResponder(const QWidget* widget) {
    const QVariant value = widget->property(kResponderProperty);
    return value.isValid() ? static_cast<MenuResponder*>(value.value<void*>()) : nullptr;
}

bool MenuCommands::responds(MenuCommand command) const {
    const auto it = commands.find(command);
    return it != commands.end() && it->second.perform;
}

bool MenuCommands::validate(MenuCommand command, QAction& item) {
    const auto it = commands.find(command);
    // An entry without an action counts as no entry, here as in responds() and perform(), so its
    // test is not even run.
    if (it == commands.end() || !it->second.perform) return false;
    return !it->second.validate || it->second.validate(item);
}

void MenuCommands::perform(MenuCommand command) {
    const auto it = commands.find(command);
    if (it != commands.end() && it->second.perform) it->second.perform();
}

}  // namespace norvale
