/*
 * Builds the grouped form that settings panes are made of, and the small label and toggle widgets
 * for its rows. The constructor stacks header, framed box and footer in one column; the row
 * methods then append to the form inside the box and return an index that setRowVisible() takes
 * later. The free functions that build a row part return a box owning its widgets, and the
 * secondary lines, like the footer, get their look from makeSecondary().
 */
#include "settings/SettingsSection.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace norvale {

namespace {
constexpr int kSectionSpacing = 6;
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSectionSpacing);
    if (!header.isEmpty()) {
        auto* title = new QLabel(header, this);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        title->setObjectName(QStringLiteral("sectionHeader"));
        column->addWidget(title);
    }
    m_box = new QFrame(this);
    m_box->setFrameShape(QFrame::StyledPanel);
    m_box->setObjectName(QStringLiteral("sectionBox"));
    m_form = new QFormLayout(m_box);
    m_form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    m_form->setContentsMargins(12, 10, 12, 10);
    m_form->setVerticalSpacing(10);
    column->addWidget(m_box);
    m_footer = new QLabel(this);
    m_footer->setWordWrap(true);
    m_footer->setObjectName(QStringLiteral("sectionFooter"));
    makeSecondary(m_footer);
    // Hidden explicitly, so showing the section does not bring up an empty footer; setFooter()
    // shows it once there is text.
    m_footer->hide();
    column->addWidget(m_footer);
}

int SettingsSection::addRow(const QString& label, QWidget* field) {
    auto* l = new QLabel(label, m_box);
    l->setBuddy(field);
    return addRow(l, field);
}

// The index is the last row's position: the first row added gives 0, the third gives 2. It stays
// right only while rows are appended; inserting or removing one through form() shifts those after
// it.
int SettingsSection::addRow(QWidget* label, QWidget* field) {
    m_form->addRow(label, field);
    return m_form->rowCount() - 1;
}

int SettingsSection::addWideRow(QWidget* row) {
    m_form->addRow(row);
    return m_form->rowCount() - 1;
}

void SettingsSection::setRowVisible(int row, bool visible) {
    if (row < 0 || row >= m_form->rowCount()) return;
    m_form->setRowVisible(row, visible);
}

void SettingsSection::setFooter(const QString& text) {
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
}

QWidget* makeTwoLineLabel(const QString& title, const QString& detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* t = new QLabel(title, box);
    t->setObjectName(QStringLiteral("title"));
    column->addWidget(t);
    auto* d = new QLabel(detail, box);
    d->setObjectName(QStringLiteral("detail"));
    d->setWordWrap(true);
    makeSecondary(d);
    column->addWidget(d);
    return box;
}

QWidget* makeToggleRow(QCheckBox* toggle, const QString& detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The box takes ownership of the toggle, which is then deleted with the row.
    toggle->setParent(box);
    // Copied once, so the toggle's text must be set before this call.
    toggle->setAccessibleName(toggle->text());
    column->addWidget(toggle);
    if (!detail.isEmpty()) {
        auto* d = new QLabel(detail, box);
        d->setObjectName(QStringLiteral("detail"));
        d->setWordWrap(true);
        // Lines the detail up under the toggle's text rather than its indicator: an indicator 16
        // wide gives an indent of 22.
        d->setIndent(toggle->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6);
        makeSecondary(d);
        column->addWidget(d);
        toggle->setAccessibleDescription(detail);
    }
    return box;
}

// `title` must point at a place to store the label, while a null `detail` leaves the second line
// out. Both labels start empty and belong to the returned box; the caller fills in their text.
QWidget* makeWarningLabel(QLabel** title, QLabel** detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(box);
    icon->setPixmap(platform::symbolIcon(platform::Symbol::warningFill, QColor()).pixmap(16, 16));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    *title = new QLabel(box);
    (*title)->setWordWrap(true);
    (*title)->setObjectName(QStringLiteral("warningTitle"));
    column->addWidget(*title);
    if (detail) {
        *detail = new QLabel(box);
        (*detail)->setWordWrap(true);
        (*detail)->setObjectName(QStringLiteral("warningDetail"));
        column->addWidget(*detail);
    }
    row->addLayout(column, 1);
    return box;
}

// Call it once per label: the size is scaled from the current font, so 10 points become 9 and a
// second call would give 8.1.
void makeSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
}

QIcon settingsIcon(platform::Symbol symbol) { return platform::symbolIcon(symbol); }

}  // namespace norvale
