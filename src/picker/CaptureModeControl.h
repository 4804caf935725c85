#pragma once
// The control bar's choice of what to record while picking: four checkable buttons in an
// exclusive group (Display, Window, Region, Space) bound both ways to the picker model's mode.
// The control bar places it; it reaches the picker only through the model. GUI thread.

#include "picker/PickerModel.h"

#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace norvale {

class CaptureModeControl final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kAccessibleName = QStringLiteral("Capture mode");
    // The label and tool tip of a mode's button, e.g. "Record a whole display (Ctrl+1)".
    static QString label(PickerModel::Mode mode);
    static QString toolTip(PickerModel::Mode mode);

    // `model` is not owned and outlives the control.
    explicit CaptureModeControl(PickerModel& model, QWidget* parent = nullptr);

    QButtonGroup& buttons() { return *m_group; }
    QAbstractButton* button(PickerModel::Mode mode) const;

private:
    void showMode();

    PickerModel& m_model;
    QButtonGroup* m_group;
};

}  // namespace norvale
