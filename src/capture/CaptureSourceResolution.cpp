/*
 * Turns a chosen window, region, display or space into what a recording needs: a content filter,
 * the scale, sizes in points and pixels, the place on screen and a title. One overload of
 * resolveCaptureSource reads the content and hands it to the other, which does the matching.
 * Windows are matched by window ID; the remaining kinds share a display lookup and part ways after
 * the filter is built. Root frames are converted to model coordinates, whose y axis points up,
 * before they are compared with the catalogue's displays.
 */
#include "capture/CaptureSourceResolution.h"

#include "capture/DisplayIdentity.h"
#include "capture/ScreenStreamSettings.h"
#include "platform/core/Logger.h"

#include <algorithm>

namespace norvale {

using platform::Rect;
using platform::Size;

namespace {

// Matches by process ID or by bundle ID, either being enough. The checks for a positive ID and a
// non-empty bundle ID keep two unset values from matching each other: ownProcessID defaults to 0.
// An empty result is logged, and the resolution goes on.
std::vector<platform::ShareableApplication> ownApplications(const platform::ShareableContent& content,
                                                            const ResolutionInputs& inputs) {
    std::vector<platform::ShareableApplication> own;
    for (const platform::ShareableApplication& app : content.applications) {
        const bool samePID = app.processID > 0 && app.processID == inputs.ownProcessID;
        const bool sameBundle = inputs.ownBundleID && !inputs.ownBundleID->isEmpty() &&
                                app.bundleIdentifier == *inputs.ownBundleID;
        if (samePID || sameBundle) own.push_back(app);
    }
    if (own.empty()) {
        platform::logError(lcSources(),
                           QStringLiteral("Our app isn’t in the shareable content, so our panels could appear in the recording"));
    }
    return own;
}

// The pointer leads into `displays` and lasts only while that vector is unchanged.
const DisplayInfo* listed(uint32_t id, const std::vector<DisplayInfo>& displays) {
    auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.id == id; });
    return it == displays.end() ? nullptr : &*it;
}

// `display` points into the content passed to lookUpDisplay, which must outlive this.
struct DisplayFound {
    const platform::ShareableDisplay* display;
    Rect frame;     // model coordinates
    double scale;
    QString name;   // empty when the catalogue does not list it
};

// The display must be in the content; the catalogue is optional and supplies frame, scale and name
// if it lists the ID. Otherwise the root frame is converted and the fallback scale used.
platform::Expected<DisplayFound, SourceError> lookUpDisplay(uint32_t displayID, const platform::ShareableContent& content,
                                                            const ResolutionInputs& inputs) {
    auto it = std::find_if(content.layout.displays.begin(), content.layout.displays.end(),
                           [&](const platform::ShareableDisplay& d) { return d.displayID == displayID; });
    if (it == content.layout.displays.end()) return platform::unexpected(SourceError::of(SourceError::Code::displayUnavailable));
    if (const DisplayInfo* info = listed(displayID, inputs.displays)) {
        return DisplayFound{&*it, info->frame, info->scale, info->name};
    }
    return DisplayFound{&*it, inputs.rootSpace.toModel(it->frame), ResolvedCaptureSource::kFallbackScale, QString()};
}

}  // namespace

Size pixelSizeFor(Size pointSize, double scale) {
    const double w = scale * pointSize.width;
    const double h = scale * pointSize.height;
    const double longer = std::max(w, h);
    const double f = longer > ResolvedCaptureSource::kMaxPixelSide ? ResolvedCaptureSource::kMaxPixelSide / longer : 1;
    return {double(evenPixelDimension(f * w)), double(evenPixelDimension(f * h))};
}

platform::Expected<ResolvedCaptureSource, SourceError> resolveCaptureSource(const CaptureSource& source,
                                                                            const platform::ShareableContent& content,
                                                                            const ResolutionInputs& inputs) {
    ResolvedCaptureSource r(source);

    if (const auto* window = std::get_if<CaptureSource::Window>(&source.value)) {
        auto it = std::find_if(content.windows.begin(), content.windows.end(),
                               [&](const platform::ShareableWindow& w) { return w.windowID == window->windowID; });
        if (it == content.windows.end()) return platform::unexpected(SourceError::of(SourceError::Code::windowUnavailable));
        const Rect frame = inputs.rootSpace.toModel(it->frame);
        std::optional<DisplayInfo> display;
        // A window that fills a display belongs to it; only otherwise does the largest overlap
        // decide. The ID comes from the same list, so listed finds it.
        if (const std::optional<uint32_t> filled = displayIDMatchingFrame(frame, inputs.displays)) {
            display = *listed(*filled, inputs.displays);
        } else {
            display = displayBestMatching(frame, inputs.displays);
        }
        r.filter = platform::ContentFilter::forWindow(*it);
        r.scale = display ? display->scale : ResolvedCaptureSource::kFallbackScale;
        // A positive scale from the filter wins over the display's.
        if (r.filter.pointPixelScale > 0) r.scale = r.filter.pointPixelScale;
        r.pointSize = r.filter.contentRect.isEmpty() ? it->frame.size : r.filter.contentRect.size;
        r.pixelSize = pixelSizeFor(r.pointSize, r.scale);
        r.source = CaptureSource::window(it->windowID);
        r.screenRect = frame;
        if (display) {
            r.displayID = display->id;
        } else {
            // A window that overlaps no display is assigned to the main one, or to 0 if none is
            // marked main.
            auto main = std::find_if(inputs.displays.begin(), inputs.displays.end(), [](const DisplayInfo& d) { return d.isMain; });
            r.displayID = main != inputs.displays.end() ? main->id : 0;
        }
        r.windowID = it->windowID;
        const QString appName = it->owningApplication ? it->owningApplication->applicationName : QString();
        r.title = windowTitle(appName, it->title.value_or(QString()));
        return r;
    }

    // Window sources have returned above; what is left must carry a display ID.
    const uint32_t displayID = *source.displayID();
    auto found = lookUpDisplay(displayID, content, inputs);
    if (!found) return platform::unexpected(found.error());
    const platform::ShareableDisplay& scDisplay = *found->display;
    r.filter = platform::ContentFilter::forDisplay(scDisplay, ownApplications(content, inputs), content.windows,
                                                   inputs.ownProcessID);
    r.scale = found->scale;
    if (r.filter.pointPixelScale > 0) r.scale = r.filter.pointPixelScale;
    r.displayID = scDisplay.displayID;

    if (const auto* region = std::get_if<CaptureSource::Region>(&source.value)) {
        // Region rectangles are relative to their display, so the bounds start at 0,0 whatever the
        // display's position. On a 1920 by 1080 display, x 1800 with width 300 is cut to width
        // 120; less than one point either way is an error.
        const Rect bounds{0, 0, scDisplay.frame.width(), scDisplay.frame.height()};
        const Rect clipped = region->rect.standardized().intersected(bounds);
        if (clipped.isNull() || clipped.width() < 1 || clipped.height() < 1) {
            return platform::unexpected(SourceError::of(SourceError::Code::regionUnavailable));
        }
        r.source = CaptureSource::region(displayID, clipped);
        // sourceRect stays display-relative while screenRect is flipped: with the display at 0,0
        // and 1080 high, y 100 and height 200 give a screen y of 1080 - 300 = 780.
        r.sourceRect = clipped;
        r.pointSize = clipped.size;
        r.pixelSize = pixelSizeFor(r.pointSize, r.scale);
        // Display-relative rectangles have their origin at the display's top-left corner.
        r.screenRect = {found->frame.minX() + clipped.minX(), found->frame.maxY() - clipped.maxY(), clipped.width(),
                        clipped.height()};
        r.title = dimensionsText(clipped.size) + QStringLiteral(" region");
        return r;
    }

    r.pointSize = r.filter.contentRect.isEmpty() ? scDisplay.frame.size : r.filter.contentRect.size;
    r.pixelSize = pixelSizeFor(r.pointSize, r.scale);
    r.screenRect = found->frame;
    if (source.kind() == CaptureSource::Kind::space) {
        r.title = spaceTitle(found->name, static_cast<int>(inputs.displays.size()));
    } else {
        r.title = found->name.isEmpty() ? QStringLiteral("Display") : found->name;
    }
    return r;
}

platform::Expected<ResolvedCaptureSource, SourceError> resolveCaptureSource(const CaptureSource& source,
                                                                            platform::ShareableContentProviding& provider,
                                                                            const ResolutionInputs& inputs) {
    auto content = provider.shareableContent();
    if (!content) return platform::unexpected(sourceError(content.error()));
    // The content's frames are converted with the layout they were read with.
    ResolutionInputs withContentSpace = inputs;
    withContentSpace.rootSpace = content->layout.rootSpace;
    return resolveCaptureSource(source, *content, withContentSpace);
}

}  // namespace norvale
