// The reacting half of the picker controller: overlay input, the observation of the model and
// the catalogue, confirmation, and what assistive technologies are told.

#include "picker/SourcePickerController.h"

#include "capture/SourceCatalog.h"
#include "picker/PickerModel.h"
#include "picker/PickerViewFactory.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"
#include "platform/x11/PointerSource.h"
#include "session/AppSettings.h"

namespace norvale {

using platform::Point;
using platform::Rect;

namespace {

// Read anew for the press and for each drag event, so Alt can turn snapping on or off in
// mid-gesture.
bool snapping(Qt::KeyboardModifiers modifiers) { return modifiers.testFlag(Qt::AltModifier); }

}  // namespace

QString SourcePickerController::accessibilityLabel(PickerModel::Mode mode) {
    switch (mode) {
    case PickerModel::Mode::display: return QStringLiteral("Choose a display");
    case PickerModel::Mode::window: return QStringLiteral("Choose a window");
    case PickerModel::Mode::region: return QStringLiteral("Choose an area");
    case PickerModel::Mode::space: return QStringLiteral("Choose a Space");
    }
    return {};
}

QString SourcePickerController::helpText(PickerModel::Mode mode) {
    QString sentence;
    switch (mode) {
    case PickerModel::Mode::display:
        sentence = QStringLiteral("Use the arrow keys to choose a display, then press Return to record.");
        break;
    case PickerModel::Mode::window:
        sentence = QStringLiteral("Use the arrow keys to choose a window, or press Ctrl+F to search every window. "
                                  "Press Return to record.");
        break;
    case PickerModel::Mode::region:
        sentence = QStringLiteral("Drag to select an area. Use the arrow keys to move it; hold Alt while dragging to "
                                  "snap to windows. Press Return to record.");
        break;
    case PickerModel::Mode::space:
        sentence = QStringLiteral("Use the arrow keys to choose a Space, then press Return to record.");
        break;
    }
    return sentence + QStringLiteral(" Press Ctrl+1 to 4 to switch between display, window, region and Space.");
}

// A hover is drawn but not published: it becomes a choice through chooseHoveredWindow, and a move
// for which hoverAt returns false redraws nothing.
void SourcePickerController::mouseMoved(Point point) {
    if (m_state.hoverAt(point)) showAppearances(true);
}

void SourcePickerController::mouseDown(Point point, Qt::KeyboardModifiers modifiers, int clickCount) {
    if (m_windowList) {
        // The click only dismisses the list.
        closeWindowList();
        focusOverlay();
        refresh(true, false);
        return;
    }
    const bool chose = m_state.mouseDown(point, snapping(modifiers));
    // Region mode draws from mouseDragged and publishes from mouseUp, so the press itself
    // refreshes nothing and a double click does not confirm.
    if (m_state.mode == PickerModel::Mode::region) return;
    refresh(true, false);
    // Tests for exactly 2, so a third quick click does not confirm again; a double click that
    // chose nothing is ignored.
    if (clickCount == 2 && chose) confirmSelection();
}

// The light path for a stream of drag events: it redraws the overlays and the accessory but skips
// refresh, so this method does not publish the selection or touch the accessibility texts. mouseUp
// does that once at the end.
void SourcePickerController::mouseDragged(Point point, Qt::KeyboardModifiers modifiers) {
    if (m_state.mode != PickerModel::Mode::region) return;
    m_state.drag(point, snapping(modifiers));
    showAppearances(false);
    m_services.chrome->updateAccessory(m_state, overlays());
}

void SourcePickerController::mouseUp() {
    if (m_state.mode != PickerModel::Mode::region) return;
    // The gesture is taken out before the refresh, so the final drawing sees a region at rest. A
    // gesture still Pending never became a drawing, move or resize, and there is nothing new to
    // publish.
    const auto ended = std::exchange(m_state.region.interaction, std::nullopt);
    if (ended && !std::holds_alternative<RegionEditor::Pending>(*ended)) refresh(false, false);
}

void SourcePickerController::perform(const PickerCommand& command) {
    if (const auto* mode = std::get_if<PickerCommand::SwitchMode>(&command.value)) {
        // Compared with the model and not with m_state, which follows only when the queued model
        // loop runs. Setting the model is enough: its modeChanged signal leads to applyModelState.
        if (mode->mode == m_model.mode()) return;
        m_model.setMode(mode->mode);
        announce(accessibilityLabel(mode->mode));
    } else if (const auto* move = std::get_if<PickerCommand::Move>(&command.value)) {
        if (m_state.mode == PickerModel::Mode::region) {
            if (m_state.region.rect) {
                // The rectangle is shifted by direction times step, so dx = -1 with step 10 moves
                // it 10 points left, and is then brought back inside the display.
                m_state.region.rect = RegionEditor::roundedAndClamped(
                    m_state.region.rect->offsetBy(move->dx * move->step, move->dy * move->step), m_state.region.bounds);
            }
        } else {
            // Right and down pass true, left and up false; down is dy < 0 because y points up.
            m_state.moveChoice(move->dx > 0 || move->dy < 0);
        }
        refresh(true, true);
    } else if (std::holds_alternative<PickerCommand::Confirm>(command.value)) {
        confirmSelection();
    } else if (std::holds_alternative<PickerCommand::Cancel>(command.value)) {
        // With the list open, Cancel closes just the list; a second one cancels the picker.
        if (m_windowList) {
            closeWindowList();
            focusOverlay();
            refresh(true, false);
        } else {
            m_model.cancel();
        }
    } else if (std::holds_alternative<PickerCommand::ShowWindowList>(command.value)) {
        showWindowList();
    }
}

Qt::CursorShape SourcePickerController::cursor(Point point) const {
    if (m_state.mode != PickerModel::Mode::region) return Qt::ArrowCursor;
    const RegionEditor& region = m_state.region;
    // While a gesture runs its cursor wins over whatever lies under the pointer, so a resize keeps
    // its handle's cursor when the pointer strays. A Pending press falls through to the hit test
    // below.
    if (region.interaction) {
        if (std::holds_alternative<RegionEditor::Moving>(*region.interaction)) return Qt::ClosedHandCursor;
        if (const auto* resizing = std::get_if<RegionEditor::Resizing>(&*region.interaction)) {
            return norvale::cursor(resizing->handle);
        }
        if (std::holds_alternative<RegionEditor::Drawing>(*region.interaction)) return Qt::CrossCursor;
    }
    if (region.rect) {
        if (auto hit = RegionEditor::hit(point, *region.rect)) {
            return hit->handle ? norvale::cursor(*hit->handle) : Qt::OpenHandCursor;
        }
    }
    return Qt::CrossCursor;
}

void SourcePickerController::confirmSelection() {
    // This also refreshes, which brings the model's selection up to date with m_state before it is
    // tested, even when no window is hovered.
    chooseHoveredWindow();
    if (m_model.selection()) {
        // rememberRegion reads the model's selection, so it runs before confirm, while the
        // selection just tested is in place.
        rememberRegion();
        m_model.confirm();
    } else {
        m_services.beeper.beep();
    }
}

// Publishes the state's selection to the model when the two differ, an empty one included, and
// then gives the overlays the texts that match. Speech needs both a change and announceChange: an
// arrow key that leaves the selection as it was says nothing.
void SourcePickerController::updateAccessibility(bool announceChange) {
    const std::optional<CaptureSelection> selection = m_state.selection();
    if (selection != m_model.selection()) {
        m_model.setSelection(selection);
        if (announceChange && selection) announce(QString::fromStdString(selection->title));
    }
    const QString label = accessibilityLabel(m_state.mode);
    const QString value = selection ? QString::fromStdString(selection->title) : kNothingChosen;
    const QString help = helpText(m_state.mode);
    for (const auto& overlay : m_overlays) overlay->setAccessibility(label, value, help);
}

// Speaks through the first overlay with keyboard focus, so several displays do not repeat the
// text; without such an overlay nothing is said.
void SourcePickerController::announce(const QString& text) {
    for (const auto& overlay : m_overlays) {
        if (overlay->isKey()) {
            m_services.announcer.announce(overlay->accessibleObject(), text);
            return;
        }
    }
}

// Connects the model and the catalogue to three loops, so that several signals can share one
// reaction. Existing connections are dropped first, or a second call would double them.
void SourcePickerController::startObservations() {
    stopObservations();
    auto on = [this](auto* sender, auto signal, Loop loop) {
        m_observations.push_back(connect(sender, signal, this, [this, loop] { queueLoop(loop); }));
    };
    on(&m_model, &PickerModel::modeChanged, modelLoop);
    on(&m_model, &PickerModel::regionAspectChanged, modelLoop);
    on(&m_catalog, &SourceCatalog::displaysChanged, catalogLoop);
    on(&m_catalog, &SourceCatalog::windowsChanged, catalogLoop);
    on(&m_catalog, &SourceCatalog::spacesChanged, catalogLoop);
    on(&m_catalog, &SourceCatalog::windowListErrorChanged, catalogLoop);
    on(&m_model, &PickerModel::controlBarFrameChanged, controlBarLoop);
    // A style change bypasses the loops, as it needs no new state: the overlays just restyle
    // themselves.
    m_observations.push_back(connect(&m_services.accessibility, &platform::AccessibilityPrefs::changed, this, [this] {
        for (const auto& overlay : m_overlays) overlay->applyStyle();
    }));
    // Each loop first runs with the values of the moment.
    queueLoop(modelLoop);
    queueLoop(catalogLoop);
    queueLoop(controlBarLoop);
}

void SourcePickerController::stopObservations() {
    for (const QMetaObject::Connection& c : m_observations) disconnect(c);
    m_observations.clear();
    // Must be zero again: queueLoop posts a run only from idle, so a leftover bit would keep the
    // next opening from ever posting one.
    m_pendingLoops = 0;
}

// Collects loops as bits and posts one run for them. If modeChanged and windowsChanged arrive in
// the same turn, the mask goes from 0 to 1 and then to 3, and only the first posts.
void SourcePickerController::queueLoop(Loop loop) {
    const bool idle = m_pendingLoops == 0;
    m_pendingLoops |= loop;
    if (!idle) return;
    // A burst of changes within one turn of the event loop is applied once, with the values
    // at the end of the turn.
    QMetaObject::invokeMethod(this, [this, generation = m_generation] { runLoops(generation); }, Qt::QueuedConnection);
}

void SourcePickerController::runLoops(uint64_t generation) {
    // A run left over from an earlier opening returns before it touches m_pendingLoops, whose bits
    // may by now belong to a newer one.
    if (generation != m_generation || !m_isPresented) return;
    // Emptied before the loops are applied, so a signal they raise finds the mask idle and posts a
    // further run.
    const unsigned loops = std::exchange(m_pendingLoops, 0u);
    if (loops & modelLoop) applyModelState({m_model.mode(), m_model.regionAspect()});
    // Applying a loop calls out to the model, the views and the chrome, so the opening is checked
    // again in case it was closed or replaced meanwhile.
    if (!m_isPresented || generation != m_generation) return;
    if (loops & catalogLoop) applyCatalog();
    if (!m_isPresented || generation != m_generation) return;
    if (loops & controlBarLoop) applyControlBarFrame();
}

void SourcePickerController::applyModelState(const ModelState& value) {
    if (value.mode == m_state.mode) {
        // The first run after present() usually ends here, since the state was just built from the
        // same mode and aspect.
        if (value.aspect == m_state.aspect) return;
        m_state.setAspect(value.aspect);
    } else {
        // Closed while m_state still holds the old mode; the list belongs to window mode alone.
        if (m_windowList) {
            closeWindowList();
            focusOverlay();
            refresh(true, false);
        }
        m_state.mode = value.mode;
        // The old hover belongs to the previous mode. It is found afresh below from the pointer,
        // which need not have moved.
        m_state.hover.reset();
        m_settings.setLastPickerMode(value.mode);
        const Point pointer = m_services.pointer.location();
        placeDefaultChoice(pointer);
        m_state.hoverAt(pointer);
        if (value.aspect != m_state.aspect) m_state.setAspect(value.aspect);
    }
    refresh(true, false);

    const Point pointer = m_services.pointer.location();
    for (const auto& overlay : m_overlays) {
        if (!overlay->isVisible() || !overlay->frame().contains(pointer)) continue;
        // A switch by key or button brings no mouse move, so the cursor is set here. Over a
        // control hosted by the overlay it stays an arrow.
        overlay->setCursor(overlay->hostsControlAt(pointer) ? Qt::ArrowCursor : cursor(pointer));
        break;
    }
}

void SourcePickerController::applyCatalog() {
    // Compared before update, which takes in the new displays and would hide the difference.
    const bool displaysChanged = m_catalog.displays() != m_state.displays;
    m_state.update(m_catalog.displays(), m_catalog.windows(), m_catalog.spaces());
    // Fills a choice the update may have left empty; an existing one stays.
    placeDefaultChoice(m_services.pointer.location());
    if (displaysChanged) {
        // The overlays always match the displays.
        closeWindowList();
        removeOverlays();
        buildOverlays();
        focusOverlay();
    }
    refresh(false, false);
    // After a change of displays the list is already closed; otherwise the open list gets the new
    // windows in place.
    if (m_windowList) {
        m_windowList->model->update(m_state.windows, m_state.windowChoice, m_catalog.windowListError());
    }
}

// The overlay under the control bar is the preferred anchor, so a moved bar can carry the button
// and the open list to another display.
void SourcePickerController::applyControlBarFrame() {
    m_services.chrome->updateAccessory(m_state, overlays());
    m_services.chrome->updateMoreWindowsButton(
        m_state.mode == PickerModel::Mode::window && !m_windowList ? anchorOverlay() : nullptr);
    positionWindowList();
}

}  // namespace norvale
