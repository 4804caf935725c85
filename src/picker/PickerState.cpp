/*
 * Holds the picker's choices, hover and region against the latest lists of displays, windows and
 * spaces. Pointer and keyboard input changes the fields belonging to the current mode, and
 * selection(), chosenRect() and appearance() derive their results from them on each call. Choices
 * are stored as ids, or as small values wrapping an id, and looked up when needed, so update() can
 * replace the lists and then drop what no longer resolves.
 */
#include "picker/PickerState.h"

#include "capture/DisplayIdentity.h"

#include <algorithm>

namespace norvale {

using platform::Point;
using platform::Rect;

// Rectangles that merely share an edge or corner do not overlap, since their intersection has no
// area. This keeps a display's hole off the overlay of its neighbour.
bool overlaps(const Rect& a, const Rect& b) {
    const Rect i = a.intersected(b);
    return !i.isNull() && i.width() > 0 && i.height() > 0;
}

// The result points into `displays`, so it must not be kept across update(). The same holds for
// the other lookups that return pointers.
const DisplayInfo* PickerState::display(uint32_t displayID) const {
    for (const DisplayInfo& d : displays) {
        if (d.id == displayID) return &d;
    }
    return nullptr;
}

const WindowInfo* PickerState::window(uint32_t windowID) const {
    for (const WindowInfo& w : windows) {
        if (w.id == windowID) return &w;
    }
    return nullptr;
}

// The first match wins, so the order of `windows` decides which of several overlapping windows is
// picked.
const WindowInfo* PickerState::windowAt(Point point) const {
    for (const WindowInfo& w : windows) {
        if (w.isOnScreen && w.frame.contains(point)) return &w;
    }
    return nullptr;
}

std::optional<DisplayInfo> PickerState::displayAt(Point point) const { return displayContaining(point, displays); }

// Falls back step by step: the display recorded for a full-screen window, the best match for its
// frame, the main display, the first one, and 0 when there are no displays.
uint32_t PickerState::displayOf(const WindowInfo& w) const {
    if (const auto* fullScreen = std::get_if<WindowGroup::FullScreen>(&w.group.value)) return fullScreen->displayID;
    if (auto best = displayBestMatching(w.frame, displays)) return best->id;
    for (const DisplayInfo& d : displays) {
        if (d.isMain) return d.id;
    }
    return displays.empty() ? 0 : displays.front().id;
}

const SpaceInfo* PickerState::currentSpace(uint32_t displayID) const {
    for (const SpaceInfo& s : spaces) {
        if (s.displayID == displayID && s.isCurrent) return &s;
    }
    return nullptr;
}

RegionEditor::SnapLines PickerState::snapLines(const DisplayInfo& d) const {
    std::vector<Rect> rects;
    for (const WindowInfo& w : windows) {
        // A window that reaches in from another display contributes its whole frame, not just the
        // part on this display.
        if (w.isOnScreen && w.frame.intersects(d.frame)) rects.push_back(w.frame);
    }
    // The display's own edges are snap targets too, even when no window is on it.
    rects.push_back(d.frame);
    return RegionEditor::snapTargets(rects);
}

void PickerState::update(std::vector<DisplayInfo> newDisplays, std::vector<WindowInfo> newWindows,
                         std::vector<SpaceInfo> newSpaces) {
    // The lists are replaced first because the lookups below must test the old choices against the
    // new contents.
    displays = std::move(newDisplays);
    windows = std::move(newWindows);
    spaces = std::move(newSpaces);

    if (displayChoice && !display(*displayChoice)) displayChoice.reset();
    if (windowChoice && !window(*windowChoice)) windowChoice.reset();
    if (spaceChoice) {
        bool survives = false;
        if (const auto* current = std::get_if<CurrentSpace>(&*spaceChoice)) {
            // A current-space choice is tied to the display, not to a particular space, so it
            // survives a switch of spaces as long as the display remains.
            survives = display(current->displayID) != nullptr;
        } else {
            const uint32_t windowID = std::get<FullScreenSpace>(*spaceChoice).windowID;
            // A full-screen choice needs a space that still names its window; the window merely
            // being listed is not enough.
            survives = std::any_of(spaces.begin(), spaces.end(), [&](const SpaceInfo& s) {
                const auto* full = std::get_if<SpaceInfo::FullScreen>(&s.kind);
                return full && full->windowID == windowID;
            });
        }
        if (!survives) spaceChoice.reset();
    }
    if (hover) {
        const bool survives = std::visit(
            [&](const auto& h) {
                // The two hover kinds carry different ids, so the lookup is chosen at compile time
                // for each.
                if constexpr (std::is_same_v<std::decay_t<decltype(h)>, HoverWindow>) {
                    return window(h.windowID) != nullptr;
                } else {
                    return display(h.displayID) != nullptr;
                }
            },
            *hover);
        if (!survives) hover.reset();
    }
    if (region.displayID) {
        if (const DisplayInfo* d = display(*region.displayID)) {
            // A changed frame keeps the region but clamps it to the new bounds. If the display is
            // gone, the whole editor is reset, including any interaction under way.
            if (d->frame != region.bounds) {
                region.bounds = d->frame;
                if (region.rect) region.rect = RegionEditor::clamp(*region.rect, region.bounds);
            }
        } else {
            region = RegionEditor{};
        }
    }
}

void PickerState::setAspect(PickerModel::RegionAspect newAspect) {
    if (newAspect == aspect) return;
    aspect = newAspect;
    // An existing rectangle is refitted at once; without one, the new aspect is only stored.
    // Setting the same aspect again returns above and leaves the rectangle alone.
    if (region.rect) region.rect = RegionEditor::fit(*region.rect, ratio(), region.bounds);
}

// Returns true only when the hover changed, so moves within the same window or display can be
// ignored by the caller. Pointing at nothing clears the hover, as does region mode.
bool PickerState::hoverAt(Point point) {
    std::optional<Hover> next;
    switch (mode) {
    case PickerModel::Mode::window:
        if (const WindowInfo* w = windowAt(point)) next = HoverWindow{w->id};
        break;
    case PickerModel::Mode::region: break;
    case PickerModel::Mode::display:
    case PickerModel::Mode::space:
        if (auto d = displayAt(point)) next = HoverDisplay{d->id};
        break;
    }
    if (next == hover) return false;
    hover = next;
    return true;
}

// Returns true when the press chose a display, space or window, even if it was already chosen. A
// press that hits nothing leaves the earlier choice in place. Region mode returns false
// throughout, as a press there only begins an interaction that drag() continues.
bool PickerState::mouseDown(Point point, bool snapping) {
    switch (mode) {
    case PickerModel::Mode::display:
        if (auto d = displayAt(point)) {
            displayChoice = d->id;
            return true;
        }
        return false;
    case PickerModel::Mode::space:
        if (auto d = displayAt(point)) {
            spaceChoice = CurrentSpace{d->id};
            return true;
        }
        return false;
    case PickerModel::Mode::window:
        if (const WindowInfo* w = windowAt(point)) {
            windowChoice = w->id;
            return true;
        }
        return false;
    case PickerModel::Mode::region: break;
    }

    const std::optional<DisplayInfo> d = displayAt(point);
    if (!d) return false;
    std::optional<RegionEditor::SnapLines> lines;
    if (snapping) lines = snapLines(*d);
    // The existing rectangle can be grabbed only on its own display; a press on another display
    // starts a new region.
    if (region.displayID == d->id && region.rect) {
        if (auto hit = RegionEditor::hit(point, *region.rect)) {
            if (hit->handle) {
                // Resizing and moving both keep the rectangle as it was at the press, and moving
                // also keeps the point where it was grabbed.
                region.interaction = RegionEditor::Resizing{*hit->handle, *region.rect};
            } else {
                region.interaction = RegionEditor::Moving{point, *region.rect};
            }
            return false;
        }
    }
    Point anchor = point;
    // Only the anchor of a new region snaps here; a press on the existing rectangle keeps its
    // exact point.
    if (lines) anchor = {RegionEditor::snap(point.x, lines->x), RegionEditor::snap(point.y, lines->y)};
    // The old rectangle is left untouched at this stage. The pending interaction carries its own
    // display and bounds because they may differ from the region's current ones.
    region.interaction = RegionEditor::Pending{anchor, d->id, d->frame};
    return false;
}

void PickerState::drag(Point point, bool snapping) {
    if (mode != PickerModel::Mode::region) return;
    std::optional<RegionEditor::SnapLines> lines;
    if (snapping) {
        std::optional<uint32_t> displayID = region.displayID;
        if (region.interaction) {
            if (const auto* pending = std::get_if<RegionEditor::Pending>(&*region.interaction)) {
                // A pending region's display takes precedence over that of the old rectangle, so
                // snapping uses the lines of the display where the press happened.
                displayID = pending->displayID;
            }
        }
        const DisplayInfo* d = displayID ? display(*displayID) : nullptr;
        // With snapping on but no known display, the line set is present but empty; with snapping
        // off, `lines` holds no value at all.
        lines = d ? snapLines(*d) : RegionEditor::SnapLines{};
    }
    region.drag(point, ratio(), lines);
}

void PickerState::moveChoice(bool forward) {
    auto step = [forward](const auto& list, auto& choice) {
        if (list.empty()) return;
        // A missing choice and one not in the list are treated alike: going forward starts at the
        // first entry, going back at the last.
        const auto it = choice ? std::find(list.begin(), list.end(), *choice) : list.end();
        if (it == list.end()) {
            choice = forward ? list.front() : list.back();
            return;
        }
        const size_t count = list.size();
        const size_t i = static_cast<size_t>(it - list.begin());
        // Wraps at both ends. Adding `count` before subtracting keeps the unsigned index from
        // underflowing: with 3 entries, going back from 0 gives (0 + 3 - 1) % 3 = 2.
        choice = list[forward ? (i + 1) % count : (i + count - 1) % count];
    };
    switch (mode) {
    case PickerModel::Mode::display: {
        std::vector<DisplayInfo> ordered = displays;
        // Orders displays from left to right. Those with the same left edge go from top to bottom,
        // which means the larger maxY first because y grows upwards.
        std::stable_sort(ordered.begin(), ordered.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
            if (a.frame.minX() != b.frame.minX()) return a.frame.minX() < b.frame.minX();
            return a.frame.maxY() > b.frame.maxY();
        });
        std::vector<uint32_t> ids;
        for (const DisplayInfo& d : ordered) ids.push_back(d.id);
        step(ids, displayChoice);
        break;
    }
    case PickerModel::Mode::window: {
        std::vector<uint32_t> ids;
        for (const WindowInfo& w : windows) {
            // Windows that are not on screen are skipped, so stepping lands only on ones that can
            // be shown with a hole.
            if (w.isOnScreen) ids.push_back(w.id);
        }
        step(ids, windowChoice);
        break;
    }
    case PickerModel::Mode::space: {
        std::vector<SpaceChoice> choices;
        for (const SpaceInfo& s : spaces) {
            const auto* full = std::get_if<SpaceInfo::FullScreen>(&s.kind);
            // A current space is listed by its display even when it is full screen, so it appears
            // once. Other spaces are listed only if they are full screen; ordinary ones that are
            // not current are left out.
            if (s.isCurrent) {
                choices.push_back(CurrentSpace{s.displayID});
            } else if (full) {
                choices.push_back(FullScreenSpace{full->windowID});
            }
        }
        step(choices, spaceChoice);
        break;
    }
    case PickerModel::Mode::region: break;
    }
}

void PickerState::chooseWindow(uint32_t windowID) {
    // An unknown id is ignored and the previous choice stays.
    if (window(windowID)) windowChoice = windowID;
}

// `fullScreen` affects only the title; source, display and rectangle are the same either way.
std::optional<CaptureSelection> PickerState::windowSelection(const WindowInfo& w, bool fullScreen) const {
    CaptureSelection s;
    s.source = CaptureSource::window(w.id);
    s.displayID = displayOf(w);
    s.screenRect = w.frame;
    s.title = (fullScreen ? fullScreenTitle(w.appName) : windowTitle(w.appName, w.title)).toStdString();
    if (w.bundleID) s.appBundleID = w.bundleID->toStdString();
    return s;
}

// Gives nothing when the mode has no choice or its choice no longer resolves. Only the current
// mode's choice is read, so choices made in other modes do not matter here.
std::optional<CaptureSelection> PickerState::selection() const {
    switch (mode) {
    case PickerModel::Mode::display: {
        const DisplayInfo* d = displayChoice ? display(*displayChoice) : nullptr;
        if (!d) return std::nullopt;
        return CaptureSelection{CaptureSource::display(d->id), d->id, d->frame,
                                d->name.isEmpty() ? std::string("Display") : d->name.toStdString(), std::nullopt};
    }
    case PickerModel::Mode::window: {
        const WindowInfo* w = windowChoice ? window(*windowChoice) : nullptr;
        if (!w) return std::nullopt;
        return windowSelection(*w, false);
    }
    case PickerModel::Mode::region: {
        const DisplayInfo* d = region.displayID ? display(*region.displayID) : nullptr;
        if (!d || !region.rect) return std::nullopt;
        const Rect& r = *region.rect;
        // Converts from global y-up to display-local coordinates measured down from the top left.
        // On a display with minX 1920 and maxY 1080, a region with minX 2000 and maxY 1000 starts
        // at (80, 80). The selection's screen rectangle stays global.
        const Rect local(r.minX() - d->frame.minX(), d->frame.maxY() - r.maxY(), r.width(), r.height());
        return CaptureSelection{CaptureSource::region(d->id, local), d->id, r,
                                (dimensionsText(r.size) + QStringLiteral(" region")).toStdString(), std::nullopt};
    }
    case PickerModel::Mode::space: {
        if (!spaceChoice) return std::nullopt;
        if (const auto* full = std::get_if<FullScreenSpace>(&*spaceChoice)) {
            const WindowInfo* w = window(full->windowID);
            if (!w) return std::nullopt;
            return windowSelection(*w, true);
        }
        const DisplayInfo* d = display(std::get<CurrentSpace>(*spaceChoice).displayID);
        if (!d) return std::nullopt;
        if (const SpaceInfo* current = currentSpace(d->id)) {
            if (const auto* full = std::get_if<SpaceInfo::FullScreen>(&current->kind)) {
                // When the display's current space is a full-screen one with a known window, that
                // window is captured rather than the display's space.
                if (const WindowInfo* w = window(full->windowID)) return windowSelection(*w, true);
            }
        }
        return CaptureSelection{CaptureSource::space(d->id), d->id, d->frame,
                                spaceTitle(d->name, static_cast<int>(displays.size())).toStdString(), std::nullopt};
    }
    }
    return std::nullopt;
}

std::optional<Rect> PickerState::chosenRect() const {
    switch (mode) {
    case PickerModel::Mode::display: {
        const DisplayInfo* d = displayChoice ? display(*displayChoice) : nullptr;
        return d ? std::optional<Rect>(d->frame) : std::nullopt;
    }
    case PickerModel::Mode::window: {
        const WindowInfo* w = windowChoice ? window(*windowChoice) : nullptr;
        // A window that is not on screen can still be the selection(), but it has no rectangle to
        // cut a hole for.
        return w && w->isOnScreen ? std::optional<Rect>(w->frame) : std::nullopt;
    }
    case PickerModel::Mode::region: return region.rect;
    case PickerModel::Mode::space: {
        if (!spaceChoice) return std::nullopt;
        if (const auto* full = std::get_if<FullScreenSpace>(&*spaceChoice)) {
            const WindowInfo* w = window(full->windowID);
            return w && w->isOnScreen ? std::optional<Rect>(w->frame) : std::nullopt;
        }
        const DisplayInfo* d = display(std::get<CurrentSpace>(*spaceChoice).displayID);
        if (!d) return std::nullopt;
        if (const SpaceInfo* current = currentSpace(d->id)) {
            if (const auto* full = std::get_if<SpaceInfo::FullScreen>(&current->kind)) {
                const WindowInfo* w = window(full->windowID);
                return w ? std::optional<Rect>(w->frame) : std::nullopt;
            }
        }
        return d->frame;
    }
    }
    return std::nullopt;
}

// Called with one overlay's frame, so the same state gives each overlay its own picture.
// Rectangles are passed on whole and global, not cropped: a window spanning two displays gets a
// hole on both overlays.
OverlayAppearance PickerState::appearance(const Rect& overlayFrame) const {
    const std::optional<Rect> chosen = chosenRect();
    std::optional<Rect> pointed;
    if (hover && mode != PickerModel::Mode::region) {
        // The hover kind has to match the mode, so a hover of the other kind gives no tint.
        if (const auto* w = std::get_if<HoverWindow>(&*hover); w && mode == PickerModel::Mode::window) {
            if (const WindowInfo* info = window(w->windowID)) pointed = info->frame;
        }
        if (const auto* d = std::get_if<HoverDisplay>(&*hover); d && mode != PickerModel::Mode::window) {
            if (const DisplayInfo* info = display(d->displayID)) pointed = info->frame;
        }
    }
    OverlayAppearance a;
    if (chosen && overlaps(*chosen, overlayFrame)) a.hole = chosen;
    // The chosen thing already has the hole, so pointing at it adds no tint. The comparison is by
    // rectangle, not by id.
    if (pointed && pointed != chosen && overlaps(*pointed, overlayFrame)) a.highlight = pointed;
    // Handles need a hole on this overlay, so overlays the region does not reach show none.
    a.showsHandles = mode == PickerModel::Mode::region && a.hole.has_value();
    return a;
}

}  // namespace norvale
