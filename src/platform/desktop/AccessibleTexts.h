#pragma once
// The accessible value and help texts of our own widgets, which Qt's widget accessibility does
// not carry: a widget marked here is offered to assistive technologies with the role given,
// its accessible name, description (where announcements go), value and help. Standard Qt
// controls keep their own accessibility; mark only widgets of ours. GUI thread.

#include <QAccessible>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace norvale::platform {

// Offers `widget` with `role` and the texts set below (each empty until set).
void markAccessible(QWidget* widget, QAccessible::Role role);
void setAccessibleValue(QWidget* widget, const QString& value);
void setAccessibleHelp(QWidget* widget, const QString& help);
// Adds or removes the selected state (a chosen card).
void setAccessibleSelected(QWidget* widget, bool selected);

// A named action an assistive technology can run; `run` tells whether it did something.
struct AccessibleAction {
    QString name;
    std::function<bool()> run;
};
// Offers the actions `actions` lists on a marked widget, asked anew on every query, so they
// follow the widget's state; an action is run only while it is listed.
void setAccessibleActions(QWidget* widget, std::function<std::vector<AccessibleAction>()> actions);

}  // namespace norvale::platform
