#pragma once
// One group of a settings pane's grouped form: an optional header above a framed box of rows
// (a label on the left, a control on the right, or one row across), and an optional footer in
// the secondary text colour. Rows can be hidden and shown again; a hidden row takes no space.
// GUI thread only.

#include "platform/desktop/Symbols.h"

#include <QFrame>
#include <QString>

class QCheckBox;
class QFormLayout;
class QIcon;
class QLabel;

namespace norvale {

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSection(const QString& header = {}, QWidget* parent = nullptr);

    // Rows in order; each returns the row's index for setRowVisible().
    int addRow(const QString& label, QWidget* field);
    int addRow(QWidget* label, QWidget* field);
    int addWideRow(QWidget* row);
    void setRowVisible(int row, bool visible);
    void setFooter(const QString& text);

    QFormLayout* form() const { return m_form; }

private:
    QFrame* m_box = nullptr;
    QFormLayout* m_form = nullptr;
    QLabel* m_footer = nullptr;
};

// A label of two lines: the title, and beneath it a smaller secondary text that wraps.
QWidget* makeTwoLineLabel(const QString& title, const QString& detail, QWidget* parent = nullptr);
// A toggle whose title is its own text, with a secondary line beneath it when given.
QWidget* makeToggleRow(QCheckBox* toggle, const QString& detail, QWidget* parent = nullptr);
// A warning: the triangle icon beside a title and, when given, a second line.
QWidget* makeWarningLabel(QLabel** title, QLabel** detail, QWidget* parent = nullptr);
// The secondary text colour of the palette.
void makeSecondary(QLabel* label);
// A tab's or a row's symbol: the theme's where it has a standard name, else ours.
QIcon settingsIcon(platform::Symbol symbol);

}  // namespace norvale
