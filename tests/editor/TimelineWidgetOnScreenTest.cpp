// test-resources: x11-desktop
// The timeline in a real window on the test display, over a real editor model and its preview:
// a take with camera, a tone for its first three seconds and three camera keyframes, edited
// with a cut, an unapplied suggested cut, a 2× range and a 0.5 volume region. Checked in
// screenshots and driven with xdotool: trims, lane and ruler drags, the region button, wheel
// zoom and pan, the scroll bar, a keyframe drag and the volume handle, with the edits on disk.

#include "editor/EditorModel.h"
#include "editor/PreviewArea.h"
#include "editor/TimelineVolumeLine.h"
#include "editor/TimelineWidget.h"
#include "editor/EditorModelFixture.h"
#include "platform/core/Json.h"
#include "platform/core/UndoManager.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "session/BubbleEdits.h"
#include "support/WindowDriver.h"
#include "support/XcbPlatform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace norvale {
namespace {

using namespace norvale::testing;
using platform::MediaTime;
namespace fs = std::filesystem;

constexpr int kWidth = 840;
constexpr double kToneSeconds = 3;
const double kKeyframes[] = {0, 1.8, 3.2};

void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

// Moves the pointer straight there, also while a button is down (pointAt() comes from nearby
// first, which a drag would take as movement).
void moveTo(const QPoint& at) {
    if (pointerPosition() != at) xdotool({"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())});
    pumpFor(30);
}

// Presses at `from`, moves to `to` in steps and releases, letting the window handle each step.
void drag(const QPoint& from, const QPoint& to, int steps = 8) {
    moveTo(from);
    xdotool({"mousedown", "1"});
    pumpFor(40);
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        moveTo(p);
    }
    xdotool({"mouseup", "1"});
    pumpFor(80);
}

std::vector<float> toneThenSilence() {
    std::vector<float> samples(size_t(48'000 * kToneSeconds));
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * 440 * double(i) / 48'000));
    return samples;
}

class TimelineWidgetOnScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        TakeSpec spec;
        spec.frameCount = 180;   // 6 s
        spec.cameraGap.reset();
        spec.systemAudio = false;
        spec.microphoneSamples = toneThenSilence();
        s_take = makeTake(spec).release();
        ASSERT_TRUE(s_take);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_take);
        const fs::path target = fs::path(m_dir.path().toStdString()) / "take";
        fs::copy(s_take->folder().url, target, fs::copy_options::recursive);
        m_folder = SessionFolder{target};
        EditDecisionList edits(s_take->duration(), {SuggestedCut{range(4.6, 5.2), SuggestedCut::Reason::offSpace, false}});
        edits.cuts.push_back(range(1.0, 1.4));
        edits.setSpeed(2, range(2.0, 3.0));
        edits.setVolume(0.5f, range(3.5, 4.5));
        writeFile(m_folder.editsURL(), edits.toJson().dump());
        BubbleEdits keyframes;
        const double xs[] = {0.8, 0.3, 0.7};
        for (int i = 0; i < 3; ++i) keyframes.keyframes.push_back({kKeyframes[i], placementAt(xs[i], 0.7, 0.2)});
        writeBubbleEdits(m_folder, keyframes);

        m_model = std::make_unique<EditorModel>(m_folder, m_settings, &m_undo, nullptr, 500'000'000);
        m_model->load();
        ASSERT_TRUE(pumpUntil([&] {
            return m_model->phase().kind != EditorModel::Phase::Kind::loading &&
                   m_model->waveform().kind != WaveformState::Kind::loading;
        }));
        ASSERT_EQ(m_model->phase().kind, EditorModel::Phase::Kind::ready);

        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("Timeline test"));
        auto* column = new QVBoxLayout(m_window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_preview = new PreviewArea(*m_model, m_beeper, m_window.get());
        m_preview->setFixedHeight(300);
        column->addWidget(m_preview);
        m_timeline = new TimelineWidget(*m_model, m_prefs, m_window.get());
        column->addWidget(m_timeline);
        m_window->setFixedWidth(kWidth);
        m_window->move(100, 100);
        m_window->show();
        ASSERT_TRUE(pumpUntil([&] { return m_window->windowHandle() && m_window->windowHandle()->isExposed(); }));
        ASSERT_TRUE(waitUntilPlaced(m_window.get()));
        pumpFor(300);
    }

    void TearDown() override {
        if (m_window) m_window->close();
        m_window.reset();
        if (m_model) m_model->close();
        pumpEvents();
    }

    TimelineGeometry geometry() const { return m_timeline->timelineGeometry(); }
    TimelineLayout layout() const { return m_timeline->timelineLayout(); }
    // A point of the timeline in root coordinates.
    QPoint global(double x, double y) const { return m_timeline->mapToGlobal(QPoint(int(std::lround(x)), int(std::lround(y)))); }
    QPoint at(double seconds, double y) const { return global(geometry().x(seconds), y); }
    // The whole timeline on the screen.
    QImage shot() const { return grabScreenRect(globalRect(m_timeline, m_timeline->rect())); }
    void settleSaves() {
        // The save debounce is half a second on the real clock.
        pumpFor(700);
        m_model->writer().queue().drain();
        pumpEvents();
    }

    static inline MadeTake* s_take = nullptr;
    QTemporaryDir m_dir;
    SessionFolder m_folder;
    platform::UserDefaults m_defaults;
    AppSettings m_settings{m_defaults};
    platform::UndoManager m_undo;
    platform::FakeAccessibilityPrefs m_prefs;
    platform::FakeBeeper m_beeper;
    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<QWidget> m_window;
    PreviewArea* m_preview = nullptr;
    TimelineWidget* m_timeline = nullptr;
};

bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 110 && qBlue(c) < 110; }
bool isGrey(QRgb c) { return std::abs(qRed(c) - qGreen(c)) < 12 && std::abs(qGreen(c) - qBlue(c)) < 12; }
bool isBlueish(QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 20; }
bool isTeal(QRgb c) { return qGreen(c) > qRed(c) + 30 && qBlue(c) > qRed(c) + 30; }
bool isGreen(QRgb c) { return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 30; }
bool isPurple(QRgb c) { return qRed(c) > qGreen(c) + 50 && qBlue(c) > qGreen(c) + 50; }

TEST_F(TimelineWidgetOnScreenTest, DrawsTheEditedTake) {
    const TimelineLayout l = layout();
    const TimelineGeometry g = geometry();
    ASSERT_TRUE(l.hasCamera);
    EXPECT_EQ(m_timeline->height(), 136 + 24);
    m_model->seek(seconds(0.6));
    pumpFor(300);
    const QImage image = shot();
    if (const char* path = std::getenv("NORVALE_TEST_SHOT")) image.save(QString::fromLocal8Bit(path));
    const auto px = [&](double x, double y) { return image.pixel(int(std::lround(x)), int(std::lround(y))); };

    // The playhead's column: red through the 136 points of content, not beyond.
    const double playX = g.x(0.6);
    const auto redAt = [&](int y) {
        for (int dx = -1; dx <= 1; ++dx)
            if (isRed(px(playX + dx, y))) return true;
        return false;
    };
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        if (redAt(y)) {
            if (top < 0) top = y;
            bottom = y;
        }
    EXPECT_EQ(top, 12);
    EXPECT_EQ(bottom - top + 1, 136);
    EXPECT_FALSE(isRed(px(playX - 3, l.noise().center().y()))) << "the playhead is 1.5 wide at its x";

    // The cut: grey hatching, light and dark stripes along a row of the noise lane.
    int darkest = 255, lightest = 0;
    const double cutRow = l.noise().center().y();
    for (double x = g.x(1.0) + 3; x < g.x(1.4) - 3; ++x) {
        const QRgb c = px(x, cutRow);
        EXPECT_TRUE(isGrey(c)) << x;
        darkest = std::min(darkest, qGray(c));
        lightest = std::max(lightest, qGray(c));
    }
    EXPECT_GT(lightest - darkest, 30) << "stripes";

    // The unapplied suggested cut: a dashed blue outline along its top, nothing inside.
    int blue = 0, gaps = 0;
    for (double x = g.x(4.6) + 2; x < g.x(5.2) - 2; ++x) (isBlueish(px(x, l.lanes().top() + 0.5)) ? blue : gaps)++;
    EXPECT_GT(blue, 10);
    EXPECT_GT(gaps, 5);
    EXPECT_FALSE(isBlueish(px(g.x(4.9), l.thumbnails().center().y())));

    // The 2× range: teal, with a badge whose text is white.
    EXPECT_TRUE(isTeal(px(g.x(2.9), l.thumbnails().bottom() - 6)));
    int white = 0;
    for (double x = g.x(2.0) + 3; x < g.x(2.0) + 40; ++x)
        for (double y = l.lanes().top() + 3; y < l.lanes().top() + 18; ++y) white += qGray(px(x, y)) > 235;
    EXPECT_GT(white, 5) << "the \"2×\" badge";

    // The volume line: a quarter up the waveform lane over the 0.5 region, in the middle elsewhere.
    const auto greenRow = [&](double seconds) {
        for (int y = int(l.waveform().top()); y < int(l.waveform().bottom()); ++y)
            if (isGreen(px(g.x(seconds), y)) && qGreen(px(g.x(seconds), y)) > 150) return y - l.waveform().top();
        return -1.0;
    };
    EXPECT_NEAR(greenRow(4.0), TimelineVolumeLine::y(0.5f, 40), 1.5);
    EXPECT_NEAR(greenRow(5.6), TimelineVolumeLine::y(1.0f, 40), 1.5);

    // The diamonds at their x: white inside a purple border (the first half under the trim handle).
    for (double t : kKeyframes) {
        const double x = g.x(t);
        EXPECT_TRUE(isPurple(px(x + 5, l.laneMidY()))) << t;
        if (t == 0) continue;
        EXPECT_GT(qGray(px(x, l.laneMidY())), 230) << t;
        EXPECT_TRUE(isPurple(px(x - 5, l.laneMidY()))) << t;
    }

    // Bars only where the tone plays: rows above the line's middle differ from the empty track
    // (row 1 of the lane, which no bar reaches) only there.
    const auto barRows = [&](double seconds) {
        int rows = 0;
        const QRgb track = px(g.x(seconds), l.waveform().top() + 1);
        for (double y = l.waveform().top() + 4; y < l.waveform().top() + 16; ++y) rows += !near(px(g.x(seconds), y), track, 10);
        return rows;
    };
    EXPECT_GT(barRows(0.5), 6);
    EXPECT_GT(barRows(2.5), 6);
    EXPECT_EQ(barRows(3.3), 0);
    EXPECT_EQ(barRows(5.6), 0);
}

// Regions under two columns wide are painted together over the lanes: each still tints its own
// columns from the top of its band to the bottom, and leaves the columns beside it alone.
TEST_F(TimelineWidgetOnScreenTest, RegionsNarrowerThanTwoColumnsTintTheirOwnColumns) {
    const TimelineLayout l = layout();
    const TimelineGeometry g = geometry();
    const QImage before = shot();
    EditDecisionList edits = m_model->edits();
    edits.cuts.push_back(range(5.4, 5.405));
    edits.setSpeed(2, range(5.55, 5.56));
    edits.setVolume(0.25f, range(5.7, 5.71));
    m_model->applyEdits(edits, QStringLiteral("Edit"));
    pumpFor(300);
    const QImage after = shot();
    if (const char* path = std::getenv("NORVALE_TEST_SHOT")) after.save(QString::fromLocal8Bit(path));

    const struct {
        const char* what;
        double start, end;
        std::vector<double> rows;
    } cases[] = {
        {"cut", 5.4, 5.405, {l.lanes().top() + 1, l.thumbnails().center().y(), l.noise().center().y(), l.lanes().bottom() - 2}},
        {"speed range", 5.55, 5.56, {l.lanes().top() + 1, l.noise().center().y(), l.lanes().bottom() - 2}},
        {"volume range", 5.7, 5.71, {l.waveform().top() + 3, l.waveform().bottom() - 3}},
    };
    for (const auto& c : cases) {
        const int first = int(std::floor(g.x(c.start))), last = int(std::ceil(g.x(c.end)));
        for (double row : c.rows) {
            const int y = int(std::lround(row));
            bool tinted = false;
            for (int x = first; x <= last; ++x) tinted |= before.pixel(x, y) != after.pixel(x, y);
            EXPECT_TRUE(tinted) << c.what << " at row " << y;
            EXPECT_EQ(before.pixel(first - 3, y), after.pixel(first - 3, y)) << c.what << " left of it, row " << y;
            EXPECT_EQ(before.pixel(last + 3, y), after.pixel(last + 3, y)) << c.what << " right of it, row " << y;
        }
        EXPECT_EQ(before.pixel(first, int(l.ruler().center().y())), after.pixel(first, int(l.ruler().center().y())))
            << c.what << " stays below the ruler";
    }
}

TEST_F(TimelineWidgetOnScreenTest, StartTrimDragCarriesThePlayheadAndUndoesInOneStep) {
    const TimelineLayout l = layout();
    const double x0 = geometry().x(0);
    const double pps = geometry().pointsPerSecond();
    const double y = l.thumbnails().top() + 8;
    const QPoint from = global(x0 - 5, y);
    moveTo(from);
    EXPECT_EQ(m_timeline->cursor().shape(), Qt::SplitHCursor);
    moveTo(from);
    xdotool({"mousedown", "1"});
    pumpFor(40);
    for (int i = 1; i <= 10; ++i) moveTo(from + QPoint(10 * i, 0));
    EXPECT_TRUE(m_model->isTrimDragging());
    EXPECT_EQ(m_model->playhead(), m_model->edits().trimIn) << "the playhead follows the start";
    xdotool({"mouseup", "1"});
    pumpFor(80);
    const double expected = geometry().seconds(x0 + 100);
    EXPECT_NEAR(m_model->edits().trimIn.seconds(), expected, 1 / pps);
    EXPECT_EQ(m_model->playhead(), m_model->edits().trimIn);
    settleSaves();
    auto onDisk = editsOnDisk(m_folder);
    ASSERT_TRUE(onDisk);
    EXPECT_NEAR(onDisk->trimIn.seconds(), expected, 1 / pps);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Trim Start"));
    m_undo.undo();
    EXPECT_FALSE(m_undo.canUndo()) << "one step for the whole drag";
    settleSaves();
    onDisk = editsOnDisk(m_folder);
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->trimIn, MediaTime::zero());
}

TEST_F(TimelineWidgetOnScreenTest, LaneDragsSnapAndSelectAndTheRulerScrubResumes) {
    const TimelineLayout l = layout();
    const double y = l.thumbnails().top() + 10;
    // Five points right of the cut's end: the selection starts exactly on it.
    const double cutEnd = geometry().x(1.4);
    drag(global(cutEnd + 5, y), global(cutEnd + 60, y));
    ASSERT_TRUE(m_model->clampedSelection());
    EXPECT_EQ(m_model->clampedSelection()->start, seconds(1.4));
    EXPECT_NEAR(m_model->clampedSelection()->end().seconds(), geometry().seconds(cutEnd + 60), 1.5 / geometry().pointsPerSecond());

    // Two points inside the 2× range: a click that selects it and seeks.
    const double inside = geometry().x(2.5);
    drag(global(inside, y), global(inside + 2, y), 1);
    ASSERT_TRUE(m_model->clampedSelection());
    EXPECT_EQ(*m_model->clampedSelection(), range(2.0, 3.0));
    EXPECT_NEAR(m_model->playhead().seconds(), geometry().seconds(inside + 2), 1.0 / geometry().pointsPerSecond());

    // A ruler scrub during 2× play resumes 2×; while paused it stays paused.
    const double rulerY = l.ruler().center().y();
    m_model->seek(seconds(0.2));
    ASSERT_TRUE(m_model->setShuttleRate(2));
    pumpFor(100);
    drag(at(1.0, rulerY), at(2.0, rulerY));
    EXPECT_EQ(m_model->shuttle().rate, 2.0f);
    EXPECT_FALSE(m_model->isScrubbing());
    m_model->stopShuttle();
    drag(at(2.0, rulerY), at(3.0, rulerY));
    EXPECT_EQ(m_model->shuttle().rate, 0.0f);
    EXPECT_NEAR(m_model->playhead().seconds(), 3.0, 1.0 / geometry().pointsPerSecond());
}

TEST_F(TimelineWidgetOnScreenTest, HoverOnTheCutOffersItsButtonWhichRestoresIt) {
    const TimelineLayout l = layout();
    moveTo(at(1.2, l.noise().center().y()));
    ASSERT_TRUE(pumpUntil([&] { return m_timeline->regionButton()->isVisible(); }, std::chrono::seconds(10)));
    QToolButton* button = m_timeline->regionButton();
    EXPECT_EQ(button->text(), QStringLiteral("Restore"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Cut, 0:01 to 0:01"));
    EXPECT_NEAR(button->geometry().center().x(), geometry().x(1.2), 1.5);
    const QPoint centre = button->mapToGlobal(button->rect().center());
    moveTo(centre);
    xdotool({"click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return m_model->edits().cuts.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Restore"));
    settleSaves();
    const auto onDisk = editsOnDisk(m_folder);
    ASSERT_TRUE(onDisk);
    EXPECT_TRUE(onDisk->cuts.empty());
}

TEST_F(TimelineWidgetOnScreenTest, CtrlWheelZoomsAboutThePointerAndAPlainWheelPans) {
    const TimelineLayout l = layout();
    const double x = geometry().x(3.1);
    const QPoint over = global(x, l.noise().center().y());
    moveTo(over);
    const double before = geometry().seconds(x);
    xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
    ASSERT_TRUE(pumpUntil([&] { return m_model->timelineViewport().zoom > 1; }, std::chrono::seconds(10)));
    EXPECT_NEAR(m_model->timelineViewport().zoom, 1.2, 1e-9);
    EXPECT_NEAR(geometry().x(before), x, 1.0);
    EXPECT_TRUE(m_timeline->showsScroller());
    pumpFor(100);
    {
        const QImage image = shot();
        const QRectF track = l.scrollerTrack(geometry().inset);
        const TimelineScrollerLayout knob(geometry());
        const int y = int(track.center().y());
        const QRgb onKnob = image.pixel(int(track.left() + knob.knobX + knob.knobWidth / 2), y);
        const QRgb margin = image.pixel(int(track.left() + knob.knobX + knob.knobWidth / 2), int(track.top()) - 4);
        EXPECT_FALSE(near(onKnob, margin, 8)) << "the scroll bar shows in the lower margin";
    }

    const double start = geometry().visibleStart;
    const double pps = geometry().pointsPerSecond();
    xdotool({"click", "4"});
    ASSERT_TRUE(pumpUntil([&] { return geometry().visibleStart != start; }, std::chrono::seconds(10)));
    EXPECT_NEAR((start - geometry().visibleStart) * pps, 10, 0.01);

    // Over the video nothing moves.
    const TimelineViewport viewport = m_model->timelineViewport();
    moveTo(m_preview->mapToGlobal(m_preview->rect().center()));
    xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
    xdotool({"click", "5"});
    pumpFor(300);
    EXPECT_EQ(m_model->timelineViewport(), viewport);

    // A click on the scroll bar's track centres the knob there (zoomed in far enough for the
    // knob to get there).
    m_model->zoomTimeline(4, 1.0);
    pumpFor(100);
    const QRectF track = l.scrollerTrack(geometry().inset);
    const TimelineScrollerLayout metrics(geometry());
    ASSERT_LT(metrics.knobX + metrics.knobWidth, track.width() - 200);
    const double clickX = track.right() - 120;
    moveTo(global(clickX, track.center().y()));
    xdotool({"click", "1"});
    pumpFor(200);
    const TimelineScrollerLayout knob(geometry());
    EXPECT_NEAR(track.left() + knob.knobX + knob.knobWidth / 2, clickX, 1.0);
}

TEST_F(TimelineWidgetOnScreenTest, KeyframeDragStopsBeforeTheNextAndTheVolumeHandleSnapsToOne) {
    const TimelineLayout l = layout();
    // The second diamond dragged past the third.
    drag(at(kKeyframes[1], l.laneMidY()), at(kKeyframes[2] + 0.5, l.laneMidY()), 12);
    ASSERT_TRUE(m_model->bubbleTrack() && m_model->bubbleTrack()->edits);
    EXPECT_NEAR(m_model->bubbleTrack()->edits->keyframes[1].t, kKeyframes[2] - BubbleEdits::kMinSpacing, 1e-9);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Move Keyframe"));
    m_undo.undo();
    EXPECT_FALSE(m_undo.canUndo()) << "one step for the drag";
    m_undo.redo();
    settleSaves();
    const auto json = platform::parseJson(readFile(m_folder.bubbleEditsURL()));
    ASSERT_TRUE(json);
    const auto decoded = BubbleEdits::fromJson(*json);
    ASSERT_TRUE(decoded);
    EXPECT_NEAR(decoded->keyframes[1].t, kKeyframes[2] - BubbleEdits::kMinSpacing, 1e-9);

    // The volume handle over a selection in the 0.5 region, dropped within 0.075 of 1.
    m_model->setSelection(seconds(3.7), seconds(4.3));
    pumpFor(100);
    const auto handle = m_timeline->volumeHandle(geometry());
    ASSERT_TRUE(handle);
    EXPECT_FLOAT_EQ(handle->gain, 0.5f);
    const double y = l.waveform().top() + TimelineVolumeLine::y(0.5f, 40);
    const double x = (handle->a + handle->b) / 2;
    moveTo(global(x, y));
    EXPECT_EQ(m_timeline->cursor().shape(), Qt::SplitVCursor);
    // 9 points up: 0.5 + 18/38 = 0.97, caught at 1.
    drag(global(x, y), global(x, y - 9), 3);
    EXPECT_EQ(m_model->selectionVolume().value_or(1.0f), 1.0f);
    EXPECT_EQ(m_undo.undoActionName(), QStringLiteral("Volume"));
}

}  // namespace
}  // namespace norvale
