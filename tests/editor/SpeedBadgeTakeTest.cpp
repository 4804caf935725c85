// The speed badge burned into the frames of a real take: inside a 2× stretch the capsule sits 39
// pixels from the right and bottom edges of a 1080p frame, in the preview's and the export's
// composition alike; before the stretch, and with the indicator turned off, the corner shows the
// screen.

#include "editor/CompositionBuilder.h"
#include "editor/SpeedBadge.h"
#include "platform/media/CompositionVideoReader.h"
#include "session/SpeedRange.h"
#include "support/TakeMaker.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::TimeRange;

TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

PixelBuffer frameAt(const BuiltComposition& built, double edited) {
    platform::CompositionVideoReader reader(built.composition, built.videoComposition,
                                            {.startTime = MediaTime::fromSeconds(edited, 30)});
    auto sample = reader.copyNextSampleBuffer();
    EXPECT_TRUE(sample) << (reader.error() ? reader.error()->text : std::string("no frame"));
    return sample ? sample->pixelBuffer() : PixelBuffer();
}

bool isScreen(const QColor& c) { return near(c, kScreenColour, 12); }
// The black body at 0.62 over the screen.
bool isBadgeBody(const QColor& c) {
    const QColor expected(qRound(kScreenColour.red() * 0.38), qRound(kScreenColour.green() * 0.38),
                          qRound(kScreenColour.blue() * 0.38));
    return near(c, expected, 12);
}

TEST(SpeedBadgeTakeTest, BadgeSitsInTheCornerOfFramesOfTheStretch) {
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
    TakeSpec spec;
    spec.camera = false;
    spec.microphone = false;
    spec.systemAudio = false;
    auto take = makeTake(spec);
    ASSERT_TRUE(take);
    const SessionMedia media = take->load();

    // 2× from 1 s to 2 s of source: edited 0 ... 1 s plain, 1 ... 1.5 s at 2×, then plain.
    EditDecisionList edits(take->duration());
    edits.setSpeed(2, range(1, 2));
    EditDecisionList hidden = edits;
    hidden.showsSpeedIndicator = false;

    constexpr int kWidth = 1920, kHeight = 1080, kH = 49, kM = 39;
    const int w = SpeedBadge::width(SpeedRange::rateText(2), kH);
    ASSERT_GT(w, kH);
    const int left = kWidth - kM - w, top = kHeight - kM - kH;
    const int mid = top + kH / 2;

    struct Case { const char* name; const EditDecisionList* edits; double edited; bool badge; };
    const Case cases[] = {
        {"inside the 2x stretch", &edits, 1.2, true},
        {"before the stretch", &edits, 0.5, false},
        {"after the stretch", &edits, 1.8, false},
        {"indicator off", &hidden, 1.2, false},
    };
    for (CompositionMode mode : {CompositionMode::preview, CompositionMode::exportMovie}) {
        SCOPED_TRACE(mode == CompositionMode::preview ? "preview" : "export");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto built = buildComposition(media, *c.edits, {.frameRate = 30, .mode = mode, .renderSize = {kWidth, kHeight}});
            ASSERT_TRUE(built);
            const PixelBuffer frame = frameAt(*built, c.edited);
            ASSERT_FALSE(frame.isNull());
            ASSERT_EQ(frame.width(), kWidth);
            ASSERT_EQ(frame.height(), kHeight);
            // The body between the capsule's left end and the icon.
            const QColor body = colourAt(frame, left + kH / 5, mid);
            if (!c.badge) {
                EXPECT_TRUE(isScreen(body)) << body.name().toStdString();
                continue;
            }
            EXPECT_TRUE(isBadgeBody(body)) << body.name().toStdString();
            EXPECT_TRUE(isBadgeBody(colourAt(frame, left + w / 2, top + 3)));
            // Its edges: the screen 2 pixels outside on every side.
            for (QPoint outside : {QPoint(left + w + 2, mid), QPoint(left - 2, mid), QPoint(left + w / 2, top - 2),
                                   QPoint(left + w / 2, top + kH + 2)}) {
                const QColor c2 = colourAt(frame, outside.x(), outside.y());
                EXPECT_TRUE(isScreen(c2)) << outside.x() << "," << outside.y() << " " << c2.name().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace norvale
