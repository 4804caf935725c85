#include "picker/CaptureModeControl.h"

#include "picker/PickerSymbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace norvale {

namespace {

constexpr PickerModel::Mode kModes[] = {PickerModel::Mode::display, PickerModel::Mode::window,
                                        PickerModel::Mode::region, PickerModel::Mode::space};

PickerSymbol symbol(PickerModel::Mode mode) {
    switch (mode) {
    case PickerModel::Mode::display: return PickerSymbol::display;
    case PickerModel::Mode::window: return PickerSymbol::window;
    case PickerModel::Mode::region: return PickerSymbol::region;
    case PickerModel::Mode::space: return PickerSymbol::space;
    }
    return PickerSymbol::display;
}

QString description(PickerModel::Mode mode) {
    switch (mode) {
    case PickerModel::Mode::display: return QStringLiteral("Record a whole display");
    case PickerModel::Mode::window: return QStringLiteral("Record one window");
    case PickerModel::Mode::region: return QStringLiteral("Record part of the screen");
    case PickerModel::Mode::space: return QStringLiteral("Record everything on this Space");
    }
    return {};
}

}  // namespace

QString CaptureModeControl::label(PickerModel::Mode mode) {
    switch (mode) {
    case PickerModel::Mode::display: return QStringLiteral("Display");
    case PickerModel::Mode::window: return QStringLiteral("Window");
    case PickerModel::Mode::region: return QStringLiteral("Region");
    case PickerModel::Mode::space: return QStringLiteral("Space");
    }
    return {};
}

QString CaptureModeControl::toolTip(PickerModel::Mode mode) {
    return description(mode) + QStringLiteral(" (Ctrl+") + QString::fromUtf8(PickerModel::shortcutKey(mode).data(), static_cast<qsizetype>(PickerModel::shortcutKey(mode).size())) +
           QStringLiteral(")");
}

CaptureModeControl::CaptureModeControl(PickerModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_group(new QButtonGroup(this)) {
    setAccessibleName(kAccessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_group->setExclusive(true);
    for (size_t i = 0; i < std::size(kModes); ++i) {
        const PickerModel::Mode mode = kModes[i];
        auto* button = new QToolButton(this);
        button->setText(label(mode));
        button->setIcon(pickerSymbol(symbol(mode)));
        button->setIconSize(QSize(20, 20));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(toolTip(mode));
        button->setAccessibleName(label(mode));
        button->setAccessibleDescription(toolTip(mode));
        button->setCheckable(true);
        button->setAutoRaise(true);
        m_group->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || id >= static_cast<int>(std::size(kModes))) return;
        m_model.setMode(kModes[id]);
    });
    connect(&m_model, &PickerModel::modeChanged, this, &CaptureModeControl::showMode);
    showMode();
}

QAbstractButton* CaptureModeControl::button(PickerModel::Mode mode) const {
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (kModes[i] == mode) return m_group->button(static_cast<int>(i));
    }
    return nullptr;
}

void CaptureModeControl::showMode() {
    QAbstractButton* b = button(m_model.mode());
    if (b && !b->isChecked()) b->setChecked(true);
}

}  // namespace norvale
