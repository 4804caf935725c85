#pragma once
// The picker's hosted controls as widgets on the overlay views: the region accessory beside
// the drawn region, the more-windows button beside the control bar, and a strip of Space cards
// centred on every display. Controls are made on first use and kept; the accessory and the
// button are only taken off while not needed, the strips are dropped with their display.
// Each attach fades in over a short moment; detaching is immediate. GUI thread.

#include "picker/PickerChrome.h"
#include "picker/RegionAccessoryModel.h"

#include <QPointer>

#include <map>

class QWidget;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Scheduler;
}  // namespace platform

class MoreWindowsButton;
class PickerModel;
class RegionAccessoryView;
class SpaceCardsView;

class PickerChromeWidgets final : public PickerChrome {
public:
    static constexpr double kAccessoryGap = 12;
    static constexpr double kPlacementSpacing = 20;
    static constexpr int64_t kFadeNs = 150'000'000;

    // Every reference is not owned and outlives the chrome.
    PickerChromeWidgets(PickerModel& picker, platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs);
    ~PickerChromeWidgets() override;

    // Above the control bar when the part fits there or there is at least as much room above
    // as below, else below it; centred on the bar, kept inside the visible frame, whole points.
    static platform::Point placementFor(platform::Size size, const platform::Rect& controlBarFrame,
                                        const platform::Rect& visibleFrame);

    void updateAccessory(const PickerState& state, const std::vector<PickerOverlay*>& overlays) override;
    void updateMoreWindowsButton(PickerOverlay* anchor) override;
    void updateSpaceCards(const PickerState& state, const std::vector<PickerOverlay*>& overlays) override;
    platform::Point placement(platform::Size size, const platform::Rect& controlBarFrame,
                              const platform::Rect& visibleFrame) const override {
        return placementFor(size, controlBarFrame, visibleFrame);
    }
    void remove() override;

    RegionAccessoryModel& accessoryModel() { return m_accessoryModel; }
    // The hosted controls, null until made.
    RegionAccessoryView* accessory() const;
    MoreWindowsButton* moreWindowsButton() const;
    SpaceCardsView* spaceCards(uint32_t displayID) const;

private:
    // Puts `host` on `view` (fading it in) unless it is there already.
    void attach(QWidget* host, QWidget* view);
    // Places `host` with its bottom-left corner at the global model point.
    static void place(QWidget* host, platform::Point origin);

    PickerModel& m_picker;
    platform::Scheduler& m_scheduler;
    platform::AccessibilityPrefs& m_prefs;
    RegionAccessoryModel m_accessoryModel;
    QPointer<RegionAccessoryView> m_accessory;
    QPointer<MoreWindowsButton> m_moreWindows;
    std::map<uint32_t, QPointer<SpaceCardsView>> m_spaceCards;
};

}  // namespace norvale
