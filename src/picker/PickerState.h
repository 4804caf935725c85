#pragma once
// The whole state of one opening of the picker as a plain value: what can be chosen now, what
// is chosen in each mode, the region being drawn and what the pointer is over. Every operation
// is a pure function of its fields and arguments (global model space, points, y up); the
// controller mutates it, draws every overlay from `appearance` and publishes `selection`.

#include "capture/SpaceInfo.h"
#include "capture/WindowInfo.h"
#include "picker/OverlayAppearance.h"
#include "picker/PickerModel.h"
#include "picker/RegionEditor.h"
#include "session/CaptureSelection.h"
#include "session/DisplayInfo.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace norvale {

struct PickerState {
    struct CurrentSpace {
        uint32_t displayID = 0;
        friend bool operator==(const CurrentSpace&, const CurrentSpace&) = default;
    };
    struct FullScreenSpace {
        uint32_t windowID = 0;
        friend bool operator==(const FullScreenSpace&, const FullScreenSpace&) = default;
    };
    using SpaceChoice = std::variant<CurrentSpace, FullScreenSpace>;

    struct HoverDisplay {
        uint32_t displayID = 0;
        friend bool operator==(const HoverDisplay&, const HoverDisplay&) = default;
    };
    struct HoverWindow {
        uint32_t windowID = 0;
        friend bool operator==(const HoverWindow&, const HoverWindow&) = default;
    };
    using Hover = std::variant<HoverDisplay, HoverWindow>;

    PickerModel::Mode mode = PickerModel::Mode::display;
    PickerModel::RegionAspect aspect = PickerModel::RegionAspect::free;
    std::vector<DisplayInfo> displays;
    std::vector<WindowInfo> windows;   // on-screen first, front to back
    std::vector<SpaceInfo> spaces;
    std::optional<uint32_t> displayChoice;
    std::optional<uint32_t> windowChoice;
    std::optional<SpaceChoice> spaceChoice;
    RegionEditor region;
    std::optional<Hover> hover;
    friend bool operator==(const PickerState&, const PickerState&) = default;

    PickerState() = default;
    PickerState(PickerModel::Mode mode, PickerModel::RegionAspect aspect) : mode(mode), aspect(aspect) {}

    // Replaces the lists and drops or adjusts every choice that no longer fits them.
    void update(std::vector<DisplayInfo> displays, std::vector<WindowInfo> windows, std::vector<SpaceInfo> spaces);
    // A new aspect refits an existing region.
    void setAspect(PickerModel::RegionAspect aspect);
    // True when what the pointer is over changed.
    bool hoverAt(platform::Point point);
    // True when the press chose an item (never in region mode, where it starts a gesture).
    bool mouseDown(platform::Point point, bool snapping);
    void drag(platform::Point point, bool snapping);
    // Next (right, down) or previous (left, up) choice of the mode, wrapping round.
    void moveChoice(bool forward);
    // A row of the window list: any listed window, on screen or not.
    void chooseWindow(uint32_t windowID);

    std::optional<CaptureSelection> selection() const;
    OverlayAppearance appearance(const platform::Rect& overlayFrame) const;

    const DisplayInfo* display(uint32_t displayID) const;
    const WindowInfo* window(uint32_t windowID) const;
    // The frontmost on-screen window whose frame holds the point.
    const WindowInfo* windowAt(platform::Point point) const;
    // The display holding the point, else the nearest; none without displays.
    std::optional<DisplayInfo> displayAt(platform::Point point) const;
    // The display a window is shown on: its full-screen display, else the one it overlaps most,
    // else the main display, else the first; 0 without displays.
    uint32_t displayOf(const WindowInfo& window) const;
    std::optional<double> ratio() const { return PickerModel::ratio(aspect); }
    // Window edges on the display and the display's own edges.
    RegionEditor::SnapLines snapLines(const DisplayInfo& display) const;

private:
    std::optional<CaptureSelection> windowSelection(const WindowInfo& window, bool fullScreen) const;
    // The first current Space of a display.
    const SpaceInfo* currentSpace(uint32_t displayID) const;
    std::optional<platform::Rect> chosenRect() const;
};

// True when the two share an area (touching edges do not count).
bool overlaps(const platform::Rect& a, const platform::Rect& b);

}  // namespace norvale
