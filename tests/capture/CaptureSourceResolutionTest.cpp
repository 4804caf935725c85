/*
 * Checks how a chosen display, region, window or Space becomes the geometry, scale, title and
 * filter of a capture. A made-up desktop supplies two views of the same screens: the shareable
 * content in root space, with y growing downwards, and the app's display catalogue, with y growing
 * upwards from the main display's bottom edge. The tests resolve sources against both, changing
 * the desktop first where a rule depends on it. The last test goes through a content provider
 * instead, to see its failures turned into source errors.
 */
#include "capture/CaptureSourceResolution.h"

#include "platform/core/Logger.h"
#include "support/FakeShareableContent.h"

#include <gtest/gtest.h>

using namespace norvale;
using platform::Rect;
using platform::Size;

namespace {

// The process and window that count as our own. Both must appear in the desktop below for the
// display filter to have a window to exclude.
constexpr int32_t kOwnPID = 777;
constexpr uint32_t kOwnWindow = 90;

// Root space: a 1440 × 900 main display at the corner, a 3024 × 1964 display to its right with
// a 32-point housing, and a display the catalogue does not list yet.
struct Desktop {
    // What the desktop offers for capture, with frames in root space.
    platform::ShareableContent content;
    // What the app itself knows: its display catalogue, its process and the root space needed to
    // convert frames.
    ResolutionInputs inputs;
};

// Builds a new desktop on each call, so a test can alter its copy without affecting another.
Desktop desktop() {
    Desktop d;
    // The main display's rectangle is the reference for flipping y: a frame at y with height h
    // lands at 900 − (y + h).
    d.content.layout.rootSpace = {{0, 0, 1440, 900}};
    // The zero after each frame is the scale, meaning not reported. Display 9 has to stay third,
    // because a later test sets its scale by position.
    d.content.layout.displays = {
        {1, QStringLiteral("Built-in"), {0, 0, 1440, 900}, 0, true, 0},
        {3, QStringLiteral("Studio"), {1440, 0, 3024, 1964}, 0, false, 32},
        {9, QStringLiteral("New"), {0, 900, 1920, 1080}, 0, false, 0},
    };
    const platform::ShareableApplication editor{55, QStringLiteral("Editor"), QStringLiteral("org.editor")};
    const platform::ShareableApplication us{kOwnPID, QStringLiteral("Norvale"), QStringLiteral("norvale")};
    // Our app goes last, since a later test removes it with pop_back.
    d.content.applications = {editor, us};
    // The order matters here too: window 51 is changed by its index 1, and our control bar is
    // popped off the end.
    d.content.windows = {
        {50, QStringLiteral("Draft"), editor, {200, 100, 800, 600}, 0, false, 1u},
        {51, QStringLiteral(""), std::nullopt, {5000, 5000, 400, 300}, 0, false, std::nullopt},
        {52, QStringLiteral("Slides"), editor, {1440, 32, 3024, 1932}, 0, false, 1u},
        {kOwnWindow, QStringLiteral("Control bar"), us, {10, 10, 300, 60}, 0, true, 0u},
    };
    // The lists above don't set this field, so it is zeroed here to make the resolver find a
    // window's scale elsewhere.
    for (platform::ShareableWindow& w : d.content.windows) w.pointPixelScale = 0;   // not reported
    // These are the same displays with y flipped: the second has its bottom edge at 900 − 1964 =
    // −1064. Display 9 is left out on purpose, and its absence also decides the title of a Space,
    // which depends on how many displays are listed here.
    d.inputs.displays = {
        {1, QStringLiteral("Built-in"), {0, 0, 1440, 900}, 2, true, 0},
        {3, QStringLiteral("Studio"), {1440, -1064, 3024, 1964}, 2, false, 32},
    };
    d.inputs.ownProcessID = kOwnPID;
    d.inputs.rootSpace = d.content.layout.rootSpace;
    return d;
}

TEST(ResolvedCaptureSourceTest, ResolvesEachKindOfSource) {
    struct Case {
        const char* name;
        CaptureSource source;
        // Differs from the requested source for regions alone, where clipping or a negative width
        // changes the rectangle.
        CaptureSource resolvedSource;
        // Set just for regions, measured from the display's top left corner. A region at x 100 and
        // 5000 wide is cut to 1440 − 100 = 1340. A width of −1000 from x 1100 is turned into 1000
        // from x 100.
        std::optional<Rect> sourceRect;
        // Pixels are points times scale, held to 3840 across with the shape kept. The large
        // display would be 6048 × 3928, so its height becomes 3928 × 3840 / 6048, about 2493.97,
        // expected as 2494. The 1932-point window gives about 2453.33, expected as the even 2452.
        Size pointSize, pixelSize;
        // It is 2 in every row, including display 9, for which neither view gives a scale.
        double scale;
        // In the catalogue's upward coordinates. Window 50 lies 100 below the top and is 600 high,
        // so its y is 900 − 700 = 200.
        Rect screenRect;
        // A window that overlaps no display is given display 1, even though display 3 lies nearer
        // to it.
        uint32_t displayID;
        std::optional<uint32_t> windowID;
        // A region is named by its clipped size. Display 9 gets the plain word Display, although
        // the layout has a name for it.
        QString title;
    };
    const Case cases[] = {
        {"display", CaptureSource::display(1), CaptureSource::display(1), std::nullopt, {1440, 900}, {2880, 1800}, 2,
         {0, 0, 1440, 900}, 1, std::nullopt, QStringLiteral("Built-in")},
        {"large display shrinks to 3840 pixels", CaptureSource::display(3), CaptureSource::display(3), std::nullopt,
         {3024, 1964}, {3840, 2494}, 2, {1440, -1064, 3024, 1964}, 3, std::nullopt, QStringLiteral("Studio")},
        {"display the catalogue does not list", CaptureSource::display(9), CaptureSource::display(9), std::nullopt,
         {1920, 1080}, {3840, 2160}, 2, {0, -1080, 1920, 1080}, 9, std::nullopt, QStringLiteral("Display")},
        {"region clipped to its display", CaptureSource::region(1, {100, 100, 5000, 400}),
         CaptureSource::region(1, {100, 100, 1340, 400}), Rect{100, 100, 1340, 400}, {1340, 400}, {2680, 800}, 2,
         {100, 400, 1340, 400}, 1, std::nullopt, QStringLiteral("1340 × 400 region")},
        {"region with a negative width", CaptureSource::region(1, {1100, 100, -1000, 400}),
         CaptureSource::region(1, {100, 100, 1000, 400}), Rect{100, 100, 1000, 400}, {1000, 400}, {2000, 800}, 2,
         {100, 400, 1000, 400}, 1, std::nullopt, QStringLiteral("1000 × 400 region")},
        {"window on another desktop", CaptureSource::window(50), CaptureSource::window(50), std::nullopt, {800, 600},
         {1600, 1200}, 2, {200, 200, 800, 600}, 1, 50u, QStringLiteral("Editor — Draft")},
        {"window on no display, without app or title", CaptureSource::window(51), CaptureSource::window(51), std::nullopt,
         {400, 300}, {800, 600}, 2, {5000, -4400, 400, 300}, 1, 51u, QStringLiteral("Window")},
        {"full-screen window below a housing", CaptureSource::window(52), CaptureSource::window(52), std::nullopt,
         {3024, 1932}, {3840, 2452}, 2, {1440, -1064, 3024, 1932}, 3, 52u, QStringLiteral("Editor — Slides")},
        {"space with two listed displays", CaptureSource::space(3), CaptureSource::space(3), std::nullopt, {3024, 1964},
         {3840, 2494}, 2, {1440, -1064, 3024, 1964}, 3, std::nullopt, QStringLiteral("This Space on Studio")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Desktop d = desktop();
        const auto r = resolveCaptureSource(c.source, d.content, d.inputs);
        // The assertion must come before the reads below, which need a value. It also ends the
        // whole test, so later rows don't run after a failure.
        ASSERT_TRUE(r.hasValue()) << description(r.error()).toStdString();
        EXPECT_EQ(r->source, c.resolvedSource);
        EXPECT_EQ(r->sourceRect, c.sourceRect);
        EXPECT_EQ(r->pointSize, c.pointSize);
        EXPECT_EQ(r->pixelSize, c.pixelSize);
        EXPECT_EQ(r->scale, c.scale);
        EXPECT_EQ(r->screenRect, c.screenRect);
        EXPECT_EQ(r->displayID, c.displayID);
        EXPECT_EQ(r->windowID, c.windowID);
        EXPECT_EQ(r->title, c.title);
    }
}

TEST(ResolvedCaptureSourceTest, ScaleAndTitlesDependOnTheFilterAndTheDisplayCount) {
    Desktop d = desktop();
    // With a reported scale of 1 the picture is 1920 × 1080 pixels, where the table above expects
    // 3840 × 2160 for the same display.
    d.content.layout.displays[2].pointPixelScale = 1;   // the desktop reports this display's scale
    auto unlisted = resolveCaptureSource(CaptureSource::display(9), d.content, d.inputs);
    ASSERT_TRUE(unlisted.hasValue());
    EXPECT_EQ(unlisted->scale, 1);
    EXPECT_EQ(unlisted->pixelSize, (Size{1920, 1080}));

    d.content.windows[1].pointPixelScale = 1;   // a window off every display, whose scale is known
    auto offDisplay = resolveCaptureSource(CaptureSource::window(51), d.content, d.inputs);
    ASSERT_TRUE(offDisplay.hasValue());
    EXPECT_EQ(offDisplay->scale, 1);
    EXPECT_EQ(offDisplay->pixelSize, (Size{400, 300}));

    // One catalogue display remains, so the title drops the display's name. The layout still holds
    // three, which shows that they aren't the ones counted.
    d.inputs.displays.pop_back();
    auto space = resolveCaptureSource(CaptureSource::space(1), d.content, d.inputs);
    ASSERT_TRUE(space.hasValue());
    EXPECT_EQ(space->title, QStringLiteral("This Space"));
}

TEST(ResolvedCaptureSourceTest, FailsForWhatIsGone) {
    struct Case {
        const char* name;
        CaptureSource source;
        SourceError::Code code;
    };
    // Display 4 is in neither view, and a region on it reports the missing display, not the
    // region. A region starting at 1439.5 keeps 1440 − 1439.5 = 0.5 points of width, which is too
    // little to record even though the overlap isn't empty.
    const Case cases[] = {
        {"disconnected display", CaptureSource::display(4), SourceError::Code::displayUnavailable},
        {"Space of a disconnected display", CaptureSource::space(4), SourceError::Code::displayUnavailable},
        {"closed window", CaptureSource::window(4711), SourceError::Code::windowUnavailable},
        {"region wholly outside", CaptureSource::region(1, {2000, 100, 300, 300}), SourceError::Code::regionUnavailable},
        {"region clipped to half a point", CaptureSource::region(1, {1439.5, 100, 300, 300}), SourceError::Code::regionUnavailable},
        {"region on a disconnected display", CaptureSource::region(4, {0, 0, 300, 300}), SourceError::Code::displayUnavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Desktop d = desktop();
        const auto r = resolveCaptureSource(c.source, d.content, d.inputs);
        ASSERT_FALSE(r.hasValue());
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST(ResolvedCaptureSourceTest, DisplayFiltersLeaveOurWindowsOut) {
    Desktop d = desktop();
    // Has to exist before the first call, and stays for both display filters, so the counts below
    // add up over the test.
    platform::LogCapture log;
    const auto r = resolveCaptureSource(CaptureSource::display(1), d.content, d.inputs);
    ASSERT_TRUE(r.hasValue());
    EXPECT_EQ(r->filter.kind, platform::ContentFilter::Kind::display);
    EXPECT_EQ(r->filter.displayName, QStringLiteral("Built-in"));
    EXPECT_EQ(r->filter.excludedWindowIDs, (std::vector<uint32_t>{kOwnWindow}));
    EXPECT_EQ(r->filter.excludedProcessIDs, (std::vector<int32_t>{kOwnPID}));
    EXPECT_EQ(log.count("Our app isn’t in the shareable content, so our panels could appear in the recording"), 0);

    // Without a window of ours the desktop does not know us, but our process is still left out,
    // so panels that open later stay out of the picture.
    d.content.applications.pop_back();
    // Our window goes together with our app, so the content no longer mentions us at all.
    d.content.windows.pop_back();
    const auto alone = resolveCaptureSource(CaptureSource::region(1, {0, 0, 100, 100}), d.content, d.inputs);
    ASSERT_TRUE(alone.hasValue());
    EXPECT_TRUE(alone->filter.excludedWindowIDs.empty());
    EXPECT_EQ(alone->filter.excludedProcessIDs, (std::vector<int32_t>{kOwnPID}));
    // The warning appears once, from the second call. A region is used there, which shows that it
    // gets the same exclusions as a whole display.
    EXPECT_EQ(log.count("Our app isn’t in the shareable content, so our panels could appear in the recording"), 1);

    const auto window = resolveCaptureSource(CaptureSource::window(50), d.content, d.inputs);
    ASSERT_TRUE(window.hasValue());
    EXPECT_EQ(window->filter.kind, platform::ContentFilter::Kind::window);
    EXPECT_EQ(window->filter.windowID, 50u);
}

TEST(ResolvedCaptureSourceTest, ContentFailuresBecomeSourceErrors) {
    struct Case {
        const char* name;
        platform::ContentError error;
        SourceError expected;
        QString description, suggestion;
    };
    const Case cases[] = {
        {"declined", {platform::ContentError::Code::userDeclined, {}},
         SourceError::of(SourceError::Code::screenRecordingNotAllowed),
         QStringLiteral("Norvale isn’t allowed to record the screen."),
         QStringLiteral("Check that Norvale can connect to the X display (the DISPLAY variable and the X server’s "
                        "access control), or allow screen sharing when the desktop portal asks, then relaunch Norvale.")},
        {"other failure", {platform::ContentError::Code::failed, QStringLiteral("No X server.")},
         SourceError::contentUnavailable(QStringLiteral("No X server.")),
         QStringLiteral("Couldn’t get the list of screens and windows."), QStringLiteral("No X server.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        norvale::testing::FakeShareableContent provider;
        // The provider fails before there is any content, so the source asked for plays no part in
        // the error.
        provider.setContent(platform::unexpected(c.error));
        const auto r = resolveCaptureSource(CaptureSource::display(1), provider, desktop().inputs);
        ASSERT_FALSE(r.hasValue());
        // Compares the whole error, including the provider's text, which then reappears as the
        // suggestion under a general description.
        EXPECT_EQ(r.error(), c.expected);
        EXPECT_EQ(description(r.error()), c.description);
        EXPECT_EQ(recoverySuggestion(r.error()), c.suggestion);
    }
    // These three errors share one suggestion, since choosing again is the way out of each.
    for (auto code : {SourceError::Code::displayUnavailable, SourceError::Code::windowUnavailable,
                      SourceError::Code::regionUnavailable}) {
        EXPECT_EQ(recoverySuggestion(SourceError::of(code)), QStringLiteral("Choose what to record again."));
    }
}

}  // namespace
