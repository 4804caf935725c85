/*
 * Mirrors the model and keeps no camera state of its own: a click only calls the model's action,
 * and the look changes when the model's signals lead to refresh().
 */
#include "hud/CameraToggle.h"

#include "hud/ControlBarModel.h"
#include "hud/HudSymbols.h"
#include "platform/desktop/AccessibleTexts.h"

namespace norvale {

CameraToggle::CameraToggle(ControlBarModel& model, const platform::AccessibilityPrefs* prefs, QWidget* parent)
    : BarIconButton(prefs, parent), m_model(model) {
    platform::markAccessible(this, QAccessible::CheckBox);
    setAccessibleName(QStringLiteral("Camera"));
    // The action is looked up at each click, so one filled in after construction is still used.
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.actions().toggleCamera(); });
    connect(&m_model, &ControlBarModel::isCameraAvailableChanged, this, &CameraToggle::refresh);
    connect(&m_model, &ControlBarModel::isCameraVisibleChanged, this, &CameraToggle::refresh);
    // The signals tell of changes only, so the first state is read here.
    refresh();
}

void CameraToggle::refresh() {
    const bool available = m_model.isCameraAvailable();
    const bool shown = available && m_model.isCameraVisible();
    setIcon(hudSymbol(shown ? HudSymbol::video : HudSymbol::videoSlash, Qt::white));
    setEnabled(available);
    setToolTip(!available ? QStringLiteral("No camera available") : shown ? QStringLiteral("Hide camera") : QStringLiteral("Show camera"));
    platform::setAccessibleValue(this, m_model.isCameraVisible() ? QStringLiteral("Shown") : QStringLiteral("Hidden"));
}

}  // namespace norvale
