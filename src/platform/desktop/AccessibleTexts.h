#pragma once
// The accessible value and help texts of our own widgets, which Qt's widget accessibility does
// not carry: a widget marked here is offered to assistive technologies with the role given,
// its accessible name, description (where announcements go), value and help. Standard Qt
// controls keep their own accessibility; mark only widgets of ours. GUI thread.

#include <QAccessible>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace norvale::platform {

// Offers `widget` with `role` and the texts set below (each empty until set). Mark a widget
// before anything asks for its interface: Qt keeps the first one made, and even setting the
// accessible name makes one.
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

// A number an adjustable marked widget offers through the value interface, asked anew on every
// query: `current` (none when there is none) from `minimum` to `maximum` in steps of `step`;
// an assistive technology's new value goes to `set`.
struct AccessibleNumber {
    std::function<std::optional<double>()> current;
    std::function<void(double)> set;
    double minimum = 0;
    double maximum = 0;
    double step = 0;
};
void setAccessibleNumber(QWidget* widget, AccessibleNumber number);

}  // namespace norvale::platform
