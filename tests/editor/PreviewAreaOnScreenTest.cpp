// test-resources: x11-desktop
// The preview area in a real window on the test display over a real take, its editor model and
// the model's own preview player: the burned-in speed badge under the clickable target, the
// hover outline, a speed typed into the badge's popover and saved, a click on the video that
// leaves the keyboard where it was, "Preview unavailable" when everything is cut, the busy
// indicator before the first picture, and the sizes told to the model as the window changes.

#include "EditorModelFixture.h"

#include "editor/PreviewArea.h"
#include "editor/PreviewPlayer.h"
#include "editor/SpeedBadge.h"
#include "editor/SpeedEntryField.h"
#include "editor/SpeedEntryPopover.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/PlayerView.h"
#include "platform/media/CompositionPlayer.h"
#include "session/SpeedRange.h"
#include "support/WindowDriver.h"
#include "support/XcbPlatform.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include <atomic>

namespace norvale {
namespace {

using namespace norvale::testing;
namespace fs = std::filesystem;

void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

// The black body of the badge at 0.62 over the take's screen colour.
bool isBadgeBody(QRgb c) {
    const QColor expected(qRound(kScreenColour.red() * 0.38), qRound(kScreenColour.green() * 0.38),
                          qRound(kScreenColour.blue() * 0.38));
    return near(QColor(c), expected, 14);
}

// The extent of the badge's body in a picture of the area's bottom-right corner.
QRect badgeBounds(const QImage& shot) {
    QRect bounds;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isBadgeBody(shot.pixel(x, y))) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

int brightness(QRgb c) { return (qRed(c) + qGreen(c) + qBlue(c)) / 3; }

class PreviewAreaOnScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"));
        TakeSpec spec;
        spec.camera = false;
        spec.microphone = false;
        spec.systemAudio = false;
        s_take = makeTake(spec).release();
        ASSERT_TRUE(s_take);
    }
    static void TearDownTestSuite() {
        delete s_take;
        s_take = nullptr;
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        window.reset();
        if (model) model->close();
        model.reset();
    }

    // A copy of the take with `edits` (a 2× stretch from 1 to 2 s by default), a model over it
    // with its real player (the builds counted), and the area in a window under a line edit.
    void open(std::optional<EditDecisionList> edits = std::nullopt, bool load = true) {
        folder = SessionFolder{fs::path(m_dir.path().toStdString()) / "take"};
        fs::copy(s_take->folder().url, folder.url, fs::copy_options::recursive);
        if (!edits) {
            edits = EditDecisionList(s_take->duration());
            edits->setSpeed(2, range(1, 2));
        }
        writeFile(folder.editsURL(), edits->toJson().dump());

        EditorModel::Seams seams;
        seams.scheduler = &platform::MainThreadScheduler::shared();
        seams.makePlayer = [this](const SessionMedia& media, int frameRate, std::shared_ptr<BubbleTrackSource> bubble) {
            auto player = std::make_shared<PreviewPlayer>(
                media, frameRate, std::move(bubble),
                std::make_unique<platform::CompositionPlayer>(platform::MainThreadScheduler::shared()),
                platform::MainThreadScheduler::shared(),
                [this](const SessionMedia& m, const EditDecisionList& e, const CompositionRequest& r) {
                    ++builds;
                    return buildComposition(m, e, r);
                });
            return player;
        };
        model = std::make_unique<EditorModel>(folder, settings, &undo, nullptr, 500'000'000, std::move(seams));

        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Preview area test"));
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        other = new QLineEdit(window.get());
        column->addWidget(other);
        area = new PreviewArea(*model, beeper, window.get());
        column->addWidget(area, 1);
        window->resize(960, 600);
        window->move(200, 100);
        window->show();
        ASSERT_TRUE(waitUntilPlaced(window.get()));
        activate(window.get());
        other->setFocus();
        if (!load) return;
        model->load();
        ASSERT_TRUE(pumpUntil([&] { return model->previewState().kind != PreviewState::Kind::preparing; }));
    }

    PreviewPlayer* player() const { return dynamic_cast<PreviewPlayer*>(model->playback()); }
    // Waits until the player shows a picture built from the model's edits.
    bool showsCurrentEdits() {
        return pumpUntil([&] {
            return player() && player()->itemEdits() == model->edits() && !area->playerView()->pictureRect().isEmpty();
        }, std::chrono::seconds(60));
    }
    // Where the target says the badge of `label` is, in root pixels.
    QRectF expectedBadge(const QString& label) const {
        const std::optional<platform::Size>& render = model->previewRenderSize();
        if (!render) return {};
        const std::optional<QRectF> rect =
            SpeedBadge::rect(label, QSizeF(render->width, render->height), QSizeF(area->size()));
        return rect ? rect->translated(QPointF(area->mapToGlobal(QPoint(0, 0)))) : QRectF();
    }
    // The bottom-right quarter of the area.
    QRect corner() const {
        const QRect global = globalRect(area, area->rect());
        return QRect(global.center(), global.bottomRight());
    }
    QRect badgeOnScreen() {
        const QRect c = corner();
        const QRect found = badgeBounds(grabScreenRect(c));
        return found.isNull() ? found : found.translated(c.topLeft());
    }

    static inline MadeTake* s_take = nullptr;
    QTemporaryDir m_dir;
    SessionFolder folder;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    platform::UndoManager undo;
    platform::FakeBeeper beeper;
    std::atomic<int> builds{0};
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<QWidget> window;
    QLineEdit* other = nullptr;
    PreviewArea* area = nullptr;
};

TEST_F(PreviewAreaOnScreenTest, TheBadgeIsClickedRetypedAndSaved) {
    open();
    ASSERT_EQ(model->previewState().kind, PreviewState::Kind::ready);
    model->seek(seconds(1.5));
    ASSERT_TRUE(showsCurrentEdits());
    ASSERT_TRUE(model->speedBadgeRange());

    // The burned-in badge lies under the target's rectangle.
    QWidget* target = area->badgeTarget();
    ASSERT_TRUE(pumpUntil([&] { return target->isVisible(); }, std::chrono::seconds(30)));
    const QRectF expected = expectedBadge(SpeedRange::rateText(2));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(QRectF(globalRect(target, target->rect())).contains(expected));
    QRect shown;
    ASSERT_TRUE(pumpUntil([&] { return !(shown = badgeOnScreen()).isNull(); }, std::chrono::seconds(30)));
    EXPECT_NEAR(shown.left(), expected.left(), 1.5);
    EXPECT_NEAR(shown.top(), expected.top(), 1.5);
    EXPECT_NEAR(shown.right() + 1, expected.right(), 1.5);
    EXPECT_NEAR(shown.bottom() + 1, expected.bottom(), 1.5);
    EXPECT_EQ(target->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(target->toolTip(), "Click to type the speed");

    // Hovering draws the white outline along the capsule's edge.
    const QPoint topEdge(qRound(expected.center().x()), qRound(expected.top()));
    const QRect edgeProbe(topEdge - QPoint(2, 0), QSize(5, 2));
    auto edgeBrightness = [&] {
        const QImage probe = grabScreenRect(edgeProbe);
        int most = 0;
        for (int y = 0; y < probe.height(); ++y)
            for (int x = 0; x < probe.width(); ++x) most = std::max(most, brightness(probe.pixel(x, y)));
        return most;
    };
    const int plain = edgeBrightness();
    pointAt(expected.center().toPoint() + QPoint(-int(expected.width() / 4), 0));
    EXPECT_TRUE(pumpUntil([&] { return edgeBrightness() > plain + 60; }, std::chrono::seconds(10))) << plain;

    // A click opens the popover with the speed selected, for typing over it.
    clickAt(expected.center().toPoint());
    SpeedEntryPopover* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (popover = area->badgePopover()) && popover->isVisible(); }, std::chrono::seconds(30)));
    QLineEdit* field = popover->field()->lineEdit();
    EXPECT_EQ(field->text(), "2");
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field && field->selectedText() == "2"; },
                          std::chrono::seconds(10)));
    // The outline stays while the popover is open, wherever the pointer is.
    EXPECT_GT(edgeBrightness(), plain + 60);

    typeText(QStringLiteral("2,5"));
    pressKeys("Return");
    ASSERT_TRUE(pumpUntil([&] { return !area->badgePopover(); }, std::chrono::seconds(10)));
    const std::vector<SpeedRange> changed{{range(1, 2), 2.5}};
    EXPECT_EQ(model->edits().speeds, changed);
    EXPECT_EQ(undo.undoActionName(), "Change Speed");
    // Saved after the debounce.
    EXPECT_TRUE(pumpUntil([&] {
        model->writer().queue().drain();
        const auto saved = editsOnDisk(folder);
        return saved && saved->speeds == changed;
    }, std::chrono::seconds(30)));

    // The next picture's badge reads "2.5×", wider, and the target follows it.
    ASSERT_TRUE(showsCurrentEdits());
    const QRectF wider = expectedBadge(SpeedRange::rateText(2.5));
    EXPECT_GT(wider.width(), expected.width());
    EXPECT_TRUE(pumpUntil([&] { return badgeOnScreen().width() > shown.width() + 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(QRectF(globalRect(target, target->rect())).contains(wider));

    // A click on the video leaves the keyboard in the line edit.
    other->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == other; }, std::chrono::seconds(10)));
    clickAt(globalRect(area, area->rect()).center() - QPoint(100, 100));
    pumpFor(300);
    EXPECT_EQ(QApplication::focusWidget(), other);
    EXPECT_FALSE(QApplication::activePopupWidget());

    // For assistive technologies: a button named "Speed" with the rate, pressed as a click.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(target);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), "Speed");
    EXPECT_EQ(button->text(QAccessible::Value), "2.5×");
    ASSERT_TRUE(button->actionInterface());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(pumpUntil([&] { return (popover = area->badgePopover()) && popover->isVisible(); }, std::chrono::seconds(30)));
    EXPECT_EQ(popover->field()->lineEdit()->text(), "2.5");
    pressKeys("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !area->badgePopover(); }, std::chrono::seconds(10)));
    EXPECT_EQ(model->edits().speeds, changed);

    // Without the indicator there is nothing to click.
    ASSERT_TRUE(model->setShowsSpeedIndicator(false, QStringLiteral("Hide Speed")));
    EXPECT_FALSE(target->isVisible());
}

TEST_F(PreviewAreaOnScreenTest, AfterACutThePictureStaysUntilTheFrameAtThePlayheadIsReady) {
    open();
    ASSERT_EQ(model->previewState().kind, PreviewState::Kind::ready);
    // The playhead in the 2x stretch: its frames carry the badge, the take's first frame none.
    model->seek(seconds(1.5));
    ASSERT_TRUE(showsCurrentEdits());
    ASSERT_TRUE(pumpUntil([&] { return !badgeOnScreen().isNull(); }, std::chrono::seconds(30)));

    // A cut elsewhere rebuilds the preview, whose new item starts at its first frame. Until the
    // frame at the playhead is shown again, the screen keeps the last picture, badge and all.
    const int buildsBefore = builds.load();
    // The view is told when the new item's picture settles; it holds its picture meanwhile.
    bool held = false;
    const auto tellView = player()->onPictureSettling;
    ASSERT_TRUE(tellView);
    player()->onPictureSettling = [&, tellView](bool settling) {
        tellView(settling);
        held = held || (settling && area->playerView()->holdsPicture());
    };
    ASSERT_TRUE(model->cut(range(2.4, 2.8), QStringLiteral("Cut")));
    int looks = 0, withoutBadge = 0;
    const bool rebuilt = pumpUntil([&] {
        ++looks;
        const bool badge = !badgeOnScreen().isNull();
        if (!badge) ++withoutBadge;
        return builds.load() > buildsBefore && player()->itemEdits() == model->edits() &&
               model->previewState().kind == PreviewState::Kind::ready && !area->playerView()->holdsPicture() && badge &&
               player()->engine().currentTime() != platform::MediaTime::zero();
    }, std::chrono::seconds(60));
    ASSERT_TRUE(rebuilt) << "the preview never showed the edited take";
    EXPECT_EQ(withoutBadge, 0) << "of " << looks << " looks at the screen while the preview was rebuilt";
    EXPECT_TRUE(held);
    EXPECT_EQ(model->playhead(), seconds(1.5));
}

TEST_F(PreviewAreaOnScreenTest, EverythingCutShowsPreviewUnavailable) {
    EditDecisionList edits(s_take->duration());
    edits.cuts = {range(0, s_take->duration().seconds())};
    open(edits);
    ASSERT_EQ(model->previewState().kind, PreviewState::Kind::failed);
    QWidget* unavailable = area->unavailableView();
    ASSERT_TRUE(pumpUntil([&] { return unavailable->isVisible(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(area->busyIndicator()->isVisible());
    EXPECT_FALSE(area->badgeTarget()->isVisible());
    auto* title = unavailable->findChild<QLabel*>(QStringLiteral("title"));
    auto* description = unavailable->findChild<QLabel*>(QStringLiteral("description"));
    ASSERT_TRUE(title);
    ASSERT_TRUE(description);
    EXPECT_EQ(title->text(), "Preview unavailable");
    EXPECT_EQ(description->text(), "Everything has been cut. Restore part of the recording to play or export it.");
    // Light text over the black letterbox, in the middle of the area.
    const QRect shot = globalRect(title, title->rect());
    const QImage picture = grabScreenRect(shot);
    int light = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) light += brightness(picture.pixel(x, y)) > 160 ? 1 : 0;
    EXPECT_GT(light, 20);
    EXPECT_NEAR(globalRect(unavailable, unavailable->rect()).center().x(), globalRect(area, area->rect()).center().x(), 2);
}

TEST_F(PreviewAreaOnScreenTest, BusyBeforeTheFirstPictureAndEverySizeReported) {
    open(std::nullopt, false);
    // Before the first item: black, with the busy indicator in the middle.
    QProgressBar* busy = area->busyIndicator();
    EXPECT_TRUE(busy->isVisible());
    EXPECT_EQ(busy->accessibleName(), "Preparing the preview");
    EXPECT_EQ(busy->minimum(), busy->maximum());
    EXPECT_NEAR(globalRect(busy, busy->rect()).center().x(), globalRect(area, area->rect()).center().x(), 2);
    model->load();
    ASSERT_TRUE(pumpUntil([&] { return model->previewState().kind == PreviewState::Kind::ready; }));
    EXPECT_FALSE(busy->isVisible());
    ASSERT_TRUE(showsCurrentEdits());

    const QString id = QString::number(window->winId());
    for (const QSize& size : {QSize(800, 500), QSize(480, 320), QSize(1000, 640)}) {
        SCOPED_TRACE(size.width());
        xdotool({"windowsize", "--sync", id, QString::number(size.width()), QString::number(size.height())});
        ASSERT_TRUE(pumpUntil([&] { return window->size() == size; }, std::chrono::seconds(30)));
        pumpFor(100);
        const auto reported = area->reportedSize();
        ASSERT_TRUE(reported);
        EXPECT_EQ(reported->first, platform::Size(area->width(), area->height()));
        EXPECT_EQ(reported->second, area->devicePixelRatioF());
        EXPECT_EQ(model->previewRenderSize(),
                  PreviewPlayer::previewRenderSize({640, 360}, reported->first, reported->second));
        ASSERT_TRUE(showsCurrentEdits());
    }

    // The same size again: nothing reported anew, nothing rebuilt.
    pumpFor(500);
    const int buildsBefore = builds;
    const auto before = area->reportedSize();
    xdotool({"windowsize", "--sync", id, "1000", "640"});
    pumpFor(800);
    EXPECT_EQ(area->reportedSize(), before);
    EXPECT_EQ(builds, buildsBefore);
}

}  // namespace
}  // namespace norvale
