#pragma once
// Recording stand-ins for the picker's windows: overlays, chrome and the window-list panel keep
// what the controller asked of them in records that outlive the objects, plus one ordered log
// of the calls that open and close things.

#include "picker/PickerChrome.h"
#include "picker/PickerOverlay.h"
#include "picker/PickerViewFactory.h"
#include "picker/WindowListPanel.h"

#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace norvale::testing {

struct OverlayRecord {
    uint32_t displayID = 0;
    platform::Rect frame;
    std::optional<OverlayAppearance> appearance;   // the last one shown
    platform::Point offset;
    int shows = 0;
    int focuses = 0;
    int styles = 0;
    QString label, value, help;
    std::optional<Qt::CursorShape> cursor;
    bool closed = false;
    QObject accessible;
};

struct PanelRecord {
    std::optional<platform::Point> origin;
    bool shown = false;
    bool closed = false;
};

class RecordingPickerViews final : public PickerViewFactory {
public:
    std::unique_ptr<PickerOverlay> makeOverlay(const DisplayInfo& display, PickerOverlayViewDelegate& delegate) override;
    std::unique_ptr<WindowListPanel> makeWindowListPanel(WindowListModel& model) override;
    void resetCursor() override { log.push_back("cursor reset"); }

    // The records of overlays still open, in the order made.
    std::vector<std::shared_ptr<OverlayRecord>> openOverlays() const;
    // Everything the controller has been asked so far, for "nothing happened" checks.
    int callCount() const;

    std::vector<std::shared_ptr<OverlayRecord>> overlays;
    std::vector<std::shared_ptr<PanelRecord>> panels;
    std::vector<std::string> log;
    OverlayRecord* key = nullptr;
};

class RecordingPickerChrome final : public PickerChrome {
public:
    void updateAccessory(const PickerState&, const std::vector<PickerOverlay*>&) override { ++accessoryUpdates; }
    void updateMoreWindowsButton(PickerOverlay* anchor) override {
        ++buttonUpdates;
        buttonDisplay = anchor ? std::optional<uint32_t>(anchor->displayID()) : std::nullopt;
    }
    void updateSpaceCards(const PickerState&, const std::vector<PickerOverlay*>& overlays) override {
        ++cardUpdates;
        cardCount = overlays.size();
    }
    platform::Point placement(platform::Size, const platform::Rect& bar, const platform::Rect&) const override {
        return {bar.maxX() + 12, bar.minY()};
    }
    void remove() override { log->push_back("chrome removed"); }

    std::vector<std::string>* log = nullptr;   // the views' log
    int accessoryUpdates = 0;
    int buttonUpdates = 0;
    int cardUpdates = 0;
    std::optional<uint32_t> buttonDisplay;
    size_t cardCount = 0;
};

}  // namespace norvale::testing
