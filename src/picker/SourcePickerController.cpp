/*
 * Opens and closes the picker, chooses its defaults and draws its state. present() builds a fresh
 * PickerState from the model and the catalogue, makes an overlay per display, draws, and only then
 * starts observing; close() undoes this and makes queued work stale through m_generation. In
 * between, changes go into m_state first and refresh() carries them to the overlays, the chrome
 * and finally the model's selection. The window list is a separate panel that exists while
 * m_windowList is set, and its actions come back through guarded callbacks.
 */
#include "picker/SourcePickerController.h"

#include "capture/DisplayIdentity.h"
#include "capture/SourceCatalog.h"
#include "picker/PickerModel.h"
#include "picker/PickerViewFactory.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/x11/ActiveWindow.h"
#include "platform/x11/PointerSource.h"
#include "session/AppSettings.h"

#include <QPointer>

#include <cmath>

namespace norvale {

using platform::Point;
using platform::Rect;

namespace {

// The region offered when a display has none remembered: the middle 60 % each way.
constexpr double kDefaultRegionInset = 0.2;

}  // namespace

SourcePickerController::SourcePickerController(PickerModel& model, SourceCatalog& catalog, AppSettings& settings,
                                               PickerServices services, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_catalog(catalog),
      m_settings(settings),
      m_services(std::move(services)),
      m_state(model.mode(), model.regionAspect()) {
    Q_ASSERT_X(m_services.chrome, Q_FUNC_INFO, "the picker needs its chrome");
    // The callbacks may be kept elsewhere, so they hold a guarded pointer that turns null when the
    // controller is destroyed.
    QPointer<SourcePickerController> self(this);
    m_services.chrome->onShowWindowList = [self] {
        if (self) self->showWindowList();
    };
    m_services.chrome->onChooseSpace = [self](const SpaceInfo& space) {
        if (self) self->chooseSpace(space);
    };
}

// Does nothing when the picker is already closed, as close() checks m_isPresented.
SourcePickerController::~SourcePickerController() { close(); }

std::vector<PickerOverlay*> SourcePickerController::overlays() const {
    std::vector<PickerOverlay*> result;
    for (const auto& overlay : m_overlays) result.push_back(overlay.get());
    return result;
}

// Order matters: the anchor and the state come before the overlays, which are made from
// m_state.displays, and the overlays before refresh and focus. A second call while open is
// ignored.
void SourcePickerController::present() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_isPresented) return;
    m_isPresented = true;
    ++m_generation;

    // X11 has no applications to activate: remember the active window to give the keyboard back.
    m_previouslyActiveApplication = m_services.activeWindow.window();

    // The anchor is the monitor the user works on: the one with the pointer (or nearest to it);
    // none only without displays.
    m_anchorDisplayID.reset();
    if (auto underPointer = displayContaining(m_services.pointer.location(), m_catalog.displays()))
        m_anchorDisplayID = underPointer->id;

    // A display change since the last refresh reaches the picker through the catalogue loop.
    m_catalog.startObserving();

    // Replaced as a whole, so no choice, hover or gesture survives from the previous opening.
    m_state = PickerState(m_model.mode(), m_model.regionAspect());
    m_state.update(m_catalog.displays(), m_catalog.windows(), m_catalog.spaces());
    const Point pointer = m_services.pointer.location();
    placeDefaultChoice(pointer);
    m_state.hoverAt(pointer);
    buildOverlays();
    refresh(false, false);
    focusOverlay();
    startObservations();

    QPointer<SourcePickerController> self(this);
    const uint64_t generation = m_generation;
    // The answer is used only to log a failure; new lists arrive through the catalogue's signals.
    // An answer that comes after closing or reopening is dropped.
    m_catalog.refresh([self, generation](const platform::Expected<void, SourceError>& outcome) {
        if (outcome || !self || self->m_generation != generation) return;
        platform::logError(lcPicker(), QStringLiteral("Couldn’t list windows: %1").arg(description(outcome.error())));
    });

    platform::logInfo(lcPicker(), QStringLiteral("Picker opened in %1 mode")
                                      .arg(QString::fromUtf8(toText(m_state.mode).data())));
}

void SourcePickerController::close() {
    if (!m_isPresented) return;
    NORVALE_ASSERT_MAIN_THREAD();
    // Cleared first, so a close() reached again from the teardown below returns at once.
    m_isPresented = false;
    ++m_generation;
    stopObservations();
    m_catalog.stopObserving();
    if (m_windowList) closeWindowList();
    removeOverlays();
    m_services.views.resetCursor();
    platform::logInfo(lcPicker(), QStringLiteral("Picker closed"));
}

// Drawing comes first and publishing last: updateAccessibility sets the model's selection when it
// has changed. Code that alters m_state outside a drag ends with this call, or the model would
// keep the old selection.
void SourcePickerController::refresh(bool animated, bool announce) {
    showAppearances(animated);
    const std::vector<PickerOverlay*> all = overlays();
    m_services.chrome->updateAccessory(m_state, all);
    m_services.chrome->updateMoreWindowsButton(
        m_state.mode == PickerModel::Mode::window && !m_windowList ? anchorOverlay() : nullptr);
    // Outside space mode an empty list of overlays is passed, so no overlay is offered for cards.
    m_services.chrome->updateSpaceCards(m_state, m_state.mode == PickerModel::Mode::space ? all
                                                                                 : std::vector<PickerOverlay*>{});
    updateAccessibility(announce);
}

void SourcePickerController::showAppearances(bool animated) {
    for (const auto& overlay : m_overlays) {
        const Rect frame = overlay->frame();
        // The offset turns global points into the overlay's own: for a frame at (1920, 0) it is
        // (-1920, 0), which takes (2000, 100) to (80, 100).
        overlay->show(m_state.appearance(frame), Point{-frame.origin.x, -frame.origin.y}, animated);
    }
}

void SourcePickerController::placeDefaultChoice(Point point) {
    const std::optional<DisplayInfo> display = m_state.displayAt(point);
    if (!display) return;
    switch (m_state.mode) {
    case PickerModel::Mode::display:
        if (!m_state.displayChoice) m_state.displayChoice = display->id;
        break;
    // Window mode has no default: a window is chosen by the user or adopted from the hover on
    // confirming.
    case PickerModel::Mode::window: break;
    case PickerModel::Mode::region: {
        if (m_state.region.rect) break;
        const Rect& frame = display->frame;
        Rect chosen;
        if (auto remembered = lastRegion(*display)) {
            chosen = *remembered;
        } else {
            // On a 1920 by 1080 display at the origin the insets are 384 and 216, giving x 384 to
            // 1536 and y 216 to 864, so 1152 by 648. Edges are rounded and not sizes: at a width
            // of 1366 they fall on 273 and 1093.
            const double dx = frame.width() * kDefaultRegionInset;
            const double dy = frame.height() * kDefaultRegionInset;
            const double minX = std::round(frame.minX() + dx);
            const double maxX = std::round(frame.maxX() - dx);
            const double minY = std::round(frame.minY() + dy);
            const double maxY = std::round(frame.maxY() - dy);
            chosen = RegionEditor::fit(RegionEditor::clamp({minX, minY, maxX - minX, maxY - minY}, frame),
                                       m_state.ratio(), frame);
        }
        // Display and bounds are stored with the rectangle, because later arrow-key moves are
        // clamped to these bounds.
        m_state.region.displayID = display->id;
        m_state.region.bounds = frame;
        // A remembered region needs this too: the display may have another size now, or the aspect
        // may differ from the one it was drawn with.
        m_state.region.rect = RegionEditor::fit(RegionEditor::clamp(chosen, frame), m_state.ratio(), frame);
        m_state.region.interaction.reset();
        break;
    }
    case PickerModel::Mode::space:
        if (!m_state.spaceChoice) m_state.spaceChoice = PickerState::CurrentSpace{display->id};
        break;
    }
}

std::optional<Rect> SourcePickerController::lastRegion(const DisplayInfo& display) const {
    const auto& regions = m_settings.lastRegions();
    const auto it = regions.find(displayIdentifier(display.id).toStdString());
    if (it == regions.end()) return std::nullopt;
    const Rect local = it->second.standardized();
    // The stored rectangle is measured from the display's top left with y down, and is flipped
    // here to y up. On a display of height 1080 at the origin, a region at y 100 with height 200
    // ends at 300, so its global minY is 1080 - 300 = 780.
    return Rect(display.frame.minX() + local.minX(), display.frame.maxY() - local.maxY(), local.width(),
                local.height());
}

// Reads the published selection, not m_state, so a refresh must have run first. A selection of
// another kind leaves the stored regions alone.
void SourcePickerController::rememberRegion() {
    const auto& selection = m_model.selection();
    if (!selection) return;
    const auto* region = std::get_if<CaptureSource::Region>(&selection->source.value);
    if (!region) return;
    m_settings.rememberRegion(displayIdentifier(region->displayID).toStdString(), region->rect);
}

// Built aside and moved in at the end, so m_overlays never holds a half-made set while the factory
// runs.
void SourcePickerController::buildOverlays() {
    std::vector<std::unique_ptr<PickerOverlay>> built;
    for (const DisplayInfo& display : m_state.displays) built.push_back(m_services.views.makeOverlay(display, *this));
    m_overlays = std::move(built);
}

void SourcePickerController::removeOverlays() {
    // The chrome goes first, since it is handed plain pointers to the overlays that are destroyed
    // below.
    m_services.chrome->remove();
    for (const auto& overlay : m_overlays) overlay->close();
    m_overlays.clear();
}

PickerOverlay* SourcePickerController::overlayUnder(Point point) const {
    for (const auto& overlay : m_overlays) {
        if (overlay->frame().contains(point)) return overlay.get();
    }
    return nullptr;
}

// Tries the overlay under the control bar's centre, then the display the picker was opened on,
// then the first overlay. The later steps cover a bar off the overlays and a display that has
// gone; null is left only without overlays.
PickerOverlay* SourcePickerController::anchorOverlay() const {
    if (const auto& bar = m_model.controlBarFrame()) {
        if (PickerOverlay* overlay = overlayUnder(bar->center())) return overlay;
    }
    for (const auto& overlay : m_overlays) {
        if (m_anchorDisplayID && overlay->displayID() == *m_anchorDisplayID) return overlay.get();
    }
    return m_overlays.empty() ? nullptr : m_overlays.front().get();
}

void SourcePickerController::focusOverlay() {
    PickerOverlay* overlay = overlayUnder(m_services.pointer.location());
    if (!overlay) overlay = anchorOverlay();
    if (overlay) overlay->focus();
}

// A hover is adopted only when no window is chosen, so it never replaces a choice. The refresh
// runs in all modes, and confirmSelection counts on it.
void SourcePickerController::chooseHoveredWindow() {
    if (m_state.mode == PickerModel::Mode::window && !m_state.windowChoice && m_state.hover) {
        if (const auto* hovered = std::get_if<PickerState::HoverWindow>(&*m_state.hover)) {
            m_state.windowChoice = hovered->windowID;
        }
    }
    refresh(true, false);
}

// A Space that is neither current nor full screen leaves the choice as it was.
void SourcePickerController::chooseSpace(const SpaceInfo& space) {
    if (space.isCurrent) {
        m_state.spaceChoice = PickerState::CurrentSpace{space.displayID};
    } else if (const auto* full = std::get_if<SpaceInfo::FullScreen>(&space.kind)) {
        m_state.spaceChoice = PickerState::FullScreenSpace{full->windowID};
    }
    refresh(true, false);
}

void SourcePickerController::showWindowList() {
    // The panel is placed relative to the control bar, so without its frame the list does not
    // open.
    if (m_state.mode != PickerModel::Mode::window || m_windowList || !m_model.controlBarFrame()) return;
    QPointer<SourcePickerController> self(this);
    auto list = std::make_shared<WindowList>();
    list->model = std::make_unique<WindowListModel>(
        m_state.windows, m_state.windowChoice, m_catalog.windowListError(),
        [self](uint32_t windowID) {
            if (self) self->chooseListedWindow(windowID);
        },
        [self] {
            if (!self) return;
            self->closeWindowList();
            self->focusOverlay();
            self->refresh(true, false);
        });
    list->panel = m_services.views.makeWindowListPanel(*list->model);
    // Stored before positioning and refreshing, as both look at it; the refresh then withdraws the
    // button that opens the list. Positioning comes before show, so the panel does not appear
    // elsewhere first.
    m_windowList = std::move(list);
    positionWindowList();
    m_windowList->panel->show();
    refresh(false, false);
}

void SourcePickerController::closeWindowList() {
    if (!m_windowList) return;
    m_windowList->panel->close();
    // The list may be closing from inside one of its own actions: let it go on the next turn.
    QMetaObject::invokeMethod(this, [list = std::move(m_windowList)] {}, Qt::QueuedConnection);
    m_windowList.reset();
}

void SourcePickerController::positionWindowList() {
    const auto& bar = m_model.controlBarFrame();
    if (!m_windowList || !bar) return;
    PickerOverlay* anchor = anchorOverlay();
    if (!anchor) return;
    m_windowList->panel->setOrigin(
        m_services.chrome->placement(m_windowList->panel->size(), *bar, anchor->visibleFrame()));
}

// Runs from the list's own action. The choice is stored first, so the single refresh at the end
// draws and publishes it with the list already closed.
void SourcePickerController::chooseListedWindow(uint32_t windowID) {
    m_state.chooseWindow(windowID);
    if (!m_windowList) return;
    closeWindowList();
    focusOverlay();
    refresh(true, false);
}

}  // namespace norvale
