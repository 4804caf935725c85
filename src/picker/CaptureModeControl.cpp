/*
 * Shows the capture modes as a row of buttons with one selected, and keeps the row and the picker
 * model in step. A click passes the button's id to the model as a mode; the model's change signal
 * comes back and checks the matching button. The model is held by reference and must outlive the
 * widget's use of it.
 */
#include "picker/CaptureModeControl.h"

#include "platform/desktop/Symbols.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

namespace norvale {

namespace {

// The index is the button's id in the group and its place in the row. A mode left out gets no
// button.
constexpr PickerModel::Mode kModes[] = {PickerModel::Mode::display, PickerModel::Mode::window,
                                        PickerModel::Mode::region, PickerModel::Mode::space};

constexpr int kIconSide = 20;

// The selected segment is a light plate with dark text and symbol on the bar's dark glass, the
// others the bar's own light text on the glass: both read at well above 4.5:1.
const QColor kSelectedPlate(242, 242, 247);
const QColor kSelectedText(28, 28, 30);

// Without a default label, a compiler that checks enum switches can point out a mode added later.
platform::Symbol symbol(PickerModel::Mode mode) {
    switch (mode) {
    case PickerModel::Mode::display: return platform::Symbol::display;
    case PickerModel::Mode::window: return platform::Symbol::window;
    case PickerModel::Mode::region: return platform::Symbol::region;
    case PickerModel::Mode::space: return platform::Symbol::space;
    }
    return platform::Symbol::display;
}

// The mode's symbol in the segment's text colour: light while not selected, dark on the
// selected segment's plate.
QIcon segmentIcon(PickerModel::Mode mode, const QColor& text) {
    QIcon icon;
    for (int scale : {1, 2}) {
        // At scale 2 the symbol is requested at 40 pixels, and the pixel ratio of 2 shows it at
        // 20. The Off and On colours match the unchecked and checked text in the style sheet.
        for (auto [color, state] : {std::pair{text, QIcon::Off}, std::pair{kSelectedText, QIcon::On}}) {
            QPixmap pixmap = QPixmap::fromImage(platform::symbolImage(symbol(mode), kIconSide * scale, color));
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap, QIcon::Normal, state);
            icon.addPixmap(pixmap, QIcon::Active, state);
        }
    }
    return icon;
}

// Colours go in as "#rrggbb", such as #1c1c1e for the selected text, so alpha is dropped. The
// hover tint leaves out the checked button, whose plate would otherwise be replaced.
QString segmentStyle(const QColor& text) {
    return QStringLiteral("QToolButton { color: %1; background: transparent; border: none; border-radius: 6px;"
                          " padding: 3px 8px; }"
                          "QToolButton:hover:!checked { background: rgba(255, 255, 255, 30); }"
                          "QToolButton:checked { color: %2; background: %3; }")
        .arg(text.name(), kSelectedText.name(), kSelectedPlate.name());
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
    // The length is passed with the data, so the key needs no terminating null.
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
    // One colour feeds both the style sheet and the icons, so text and symbol match.
    const QColor text = palette().color(QPalette::ButtonText);
    setStyleSheet(segmentStyle(text));
    for (size_t i = 0; i < std::size(kModes); ++i) {
        const PickerModel::Mode mode = kModes[i];
        auto* button = new QToolButton(this);
        button->setText(label(mode));
        button->setIcon(segmentIcon(mode, text));
        button->setIconSize(QSize(kIconSide, kIconSide));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setToolTip(toolTip(mode));
        button->setAccessibleName(label(mode));
        button->setAccessibleDescription(toolTip(mode));
        button->setCheckable(true);
        button->setAutoRaise(true);
        m_group->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    // idClicked is sent for a click but not for setChecked, so showMode cannot set off another
    // setMode. The range test guards the array index.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
        if (id < 0 || id >= static_cast<int>(std::size(kModes))) return;
        m_model.setMode(kModes[id]);
    });
    connect(&m_model, &PickerModel::modeChanged, this, &CaptureModeControl::showMode);
    // The signal tells only of later changes, so the starting mode is shown here.
    showMode();
}

// Null for a mode missing from the table, so callers must check.
QAbstractButton* CaptureModeControl::button(PickerModel::Mode mode) const {
    for (size_t i = 0; i < std::size(kModes); ++i) {
        if (kModes[i] == mode) return m_group->button(static_cast<int>(i));
    }
    return nullptr;
}

void CaptureModeControl::showMode() {
    QAbstractButton* b = button(m_model.mode());
    // After a click the button is already checked. When the mode changed elsewhere, checking this
    // one makes the exclusive group uncheck the previous one.
    if (b && !b->isChecked()) b->setChecked(true);
}

}  // namespace norvale
