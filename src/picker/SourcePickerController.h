#pragma once
// Runs the full-screen source picker of a take: covers every display with an overlay, keeps a
// PickerState in step with the catalogue and the shared model, reacts to the overlays' input,
// owns the window list while it is open, and publishes the choice as the model's selection.
// GUI thread only. Its windows are reached through PickerViewFactory, PickerOverlay,
// PickerChrome and WindowListPanel; the desktop through the pointer, active-window, beep,
// announcement and accessibility seams.

#include "picker/PickerChrome.h"
#include "picker/PickerOverlay.h"
#include "picker/PickerOverlayViewDelegate.h"
#include "picker/PickerState.h"
#include "picker/SourcePicking.h"
#include "picker/WindowListModel.h"
#include "picker/WindowListPanel.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace norvale {

class AppSettings;
class PickerModel;
class PickerViewFactory;
class SourceCatalog;

namespace platform {
class AccessibilityPrefs;
class ActiveWindow;
class Announcer;
class Beeper;
class PointerSource;
}  // namespace platform

// What the controller uses besides the model, the catalogue and the settings; every reference
// outlives the controller.
struct PickerServices {
    std::unique_ptr<PickerChrome> chrome;
    PickerViewFactory& views;
    const platform::PointerSource& pointer;
    const platform::ActiveWindow& activeWindow;
    platform::Beeper& beeper;
    platform::Announcer& announcer;
    platform::AccessibilityPrefs& accessibility;
};

class SourcePickerController final : public QObject, public SourcePicking, public PickerOverlayViewDelegate {
    Q_OBJECT

public:
    // The accessibility label (and spoken name) of a mode, and its help text.
    static QString accessibilityLabel(PickerModel::Mode mode);
    static QString helpText(PickerModel::Mode mode);
    static inline const QString kNothingChosen = QStringLiteral("Nothing chosen");

    SourcePickerController(PickerModel& model, SourceCatalog& catalog, AppSettings& settings, PickerServices services,
                           QObject* parent = nullptr);
    ~SourcePickerController() override;

    // SourcePicking
    std::optional<uint32_t> previouslyActiveApplication() const override { return m_previouslyActiveApplication; }
    void setPreviouslyActiveApplication(std::optional<uint32_t> window) override { m_previouslyActiveApplication = window; }
    std::optional<uint32_t> anchorDisplayID() const override { return m_anchorDisplayID; }
    void present() override;
    void chooseHoveredWindow() override;
    void rememberRegion() override;
    void close() override;

    // PickerOverlayViewDelegate
    void mouseMoved(platform::Point point) override;
    void mouseDown(platform::Point point, Qt::KeyboardModifiers modifiers, int clickCount) override;
    void mouseDragged(platform::Point point, Qt::KeyboardModifiers modifiers) override;
    void mouseUp() override;
    void perform(const PickerCommand& command) override;
    Qt::CursorShape cursor(platform::Point point) const override;

    bool isPresented() const { return m_isPresented; }
    const PickerState& state() const { return m_state; }
    std::vector<PickerOverlay*> overlays() const;
    PickerChrome& chrome() { return *m_services.chrome; }
    // The open window list's model, or null.
    WindowListModel* windowListModel() const { return m_windowList ? m_windowList->model.get() : nullptr; }

    // Redraws every overlay, updates the chrome and publishes the selection.
    void refresh(bool animated, bool announce);
    // Gives the current mode a first choice on the display under `point`; never replaces one.
    void placeDefaultChoice(platform::Point point);
    // The remembered region of a display, in global coordinates.
    std::optional<platform::Rect> lastRegion(const DisplayInfo& display) const;
    void showWindowList();
    void closeWindowList();
    void positionWindowList();
    void chooseSpace(const SpaceInfo& space);
    void chooseListedWindow(uint32_t windowID);

private:
    struct ModelState {
        PickerModel::Mode mode;
        PickerModel::RegionAspect aspect;
    };
    struct WindowList {
        std::unique_ptr<WindowListModel> model;
        std::unique_ptr<WindowListPanel> panel;   // shows `model`: destroyed first
    };
    enum Loop : unsigned { modelLoop = 1, catalogLoop = 2, controlBarLoop = 4 };

    void buildOverlays();
    void removeOverlays();
    void focusOverlay();
    PickerOverlay* anchorOverlay() const;
    PickerOverlay* overlayUnder(platform::Point point) const;
    void showAppearances(bool animated);

    void startObservations();
    void stopObservations();
    void queueLoop(Loop loop);
    void runLoops(uint64_t generation);
    void applyModelState(const ModelState& value);
    void applyCatalog();
    void applyControlBarFrame();
    void confirmSelection();
    void updateAccessibility(bool announce);
    void announce(const QString& text);

    PickerModel& m_model;
    SourceCatalog& m_catalog;
    AppSettings& m_settings;
    PickerServices m_services;
    PickerState m_state;
    std::vector<std::unique_ptr<PickerOverlay>> m_overlays;
    bool m_isPresented = false;
    // Bumped by present() and close(): a loop run or refresh answer of an older opening does nothing.
    uint64_t m_generation = 0;
    unsigned m_pendingLoops = 0;
    std::vector<QMetaObject::Connection> m_observations;
    std::shared_ptr<WindowList> m_windowList;
    std::optional<uint32_t> m_previouslyActiveApplication;
    std::optional<uint32_t> m_anchorDisplayID;
};

}  // namespace norvale
