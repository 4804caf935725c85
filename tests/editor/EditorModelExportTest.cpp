// The editor model's edge towards export on a recorded take: when it may export, the export
// sheet's model, a finished export recorded in "session.json", the frame exporter for the frame
// under the playhead (a PNG of the edited bubble), and the thumbnails asked only for new keys.

#include "EditorModelFixture.h"

#include "export/EditorExportServices.h"
#include "export/FrameExporter.h"
#include "platform/core/PathBookmark.h"

#include <filesystem>

namespace norvale {
namespace {

namespace fs = std::filesystem;
using namespace norvale::testing;
using platform::MediaTime;

class EditorModelExportTest : public EditorModelFixture {
protected:
    EditorModel::Seams exportSeams() {
        EditorModel::Seams seams;
        ExportModelServices services;
        services.workRoot = fs::path(m_dir.path().toStdString()) / "work";
        addExportServices(seams, services);
        return seams;
    }

    static void run(QCoro::Task<> task) {
        bool done = false;
        [](QCoro::Task<> t, bool& flag) -> QCoro::Task<> {
            co_await std::move(t);
            flag = true;
        }(std::move(task), done);
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
};

TEST_F(EditorModelExportTest, ExportsAreRecordedInTheManifest) {
    auto model = openModel("take", exportSeams());
    ASSERT_TRUE(model->canExport());
    ASSERT_TRUE(model->beginExport());
    EXPECT_TRUE(model->exportModel());
    EXPECT_FALSE(model->canExport()) << "one export sheet at a time";
    EXPECT_FALSE(model->beginExport());

    // The same name exported twice is listed twice; the last export is the file's path.
    const fs::path out = fs::path(m_dir.path().toStdString()) / "Movies" / "Take.mp4";
    fs::create_directories(out.parent_path());
    writeFile(out, "movie");
    int sessionChanges = 0;
    model->onSessionChange = [&] { ++sessionChanges; };
    run(model->recordExport(out));
    run(model->recordExport(out));
    model->writer().queue().drain();
    pumpEvents();
    auto stored = SessionManifest::read(m_folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, SessionManifest::Status::exported);
    EXPECT_EQ(stored->exportedFiles, (std::vector<std::string>{"Take.mp4", "Take.mp4"}));
    ASSERT_TRUE(stored->lastExport);
    EXPECT_EQ(stored->lastExport->path, out.string());
    EXPECT_EQ(model->manifest()->exportedFiles, stored->exportedFiles);
    EXPECT_EQ(sessionChanges, 2);
    model->exportSheetDidDismiss();
    EXPECT_TRUE(model->canExport());

    // A list that keeps too little can't be exported.
    EditDecisionList edits = model->edits();
    edits.cuts = {platform::TimeRange::fromStartEnd(MediaTime::zero(), edits.duration)};
    model->applyEdits(edits, "Cut");
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->beginExport());
    EXPECT_EQ(model->makeFrameExporter(), nullptr);
    model->close();
}

TEST_F(EditorModelExportTest, TheFrameExporterShowsTheEditedBubbleAtTheLastKeptFrame) {
    // The bubble moved to the top right of the picture.
    const BubbleEdits keyframes{{{0, placementAt(0.75, 0.3, 0.3)}}};
    auto model = openModel("take", exportSeams(), [&](const SessionFolder& f) { writeBubbleEdits(f, keyframes); });
    model->seek(model->edits().duration);
    model->beginFraming();
    const std::shared_ptr<FrameExporter> exporter = model->makeFrameExporter();
    ASSERT_TRUE(exporter);
    EXPECT_FALSE(model->isFramingBubble());
    // Just before the end of the last kept range, which ends at the take's end.
    EXPECT_EQ(exporter->time, model->edits().keptRanges().back().end() - MediaTime(1, 600));
    EXPECT_EQ(exporter->frameRate, m_settings.exportFrameRate());
    EXPECT_EQ(exporter->media.bubbleTrack, *model->bubbleTrack());
    EXPECT_TRUE(exporter->recordingName.startsWith("Recording ")) << "no title: the name from the creation date";

    // The picture of a moment inside the screen recording.
    model->seek(seconds(1));
    const std::shared_ptr<FrameExporter> inside = model->makeFrameExporter();
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->time, seconds(1));
    auto image = inside->renderNow();
    ASSERT_TRUE(image);
    const QImage& still = *image;
    // The camera's colour where the bubble now is (right of its centre, clear of the marker).
    const QPoint bubble(static_cast<int>(0.75 * still.width() + 0.05 * still.height()), static_cast<int>(0.3 * still.height()));
    EXPECT_TRUE(near(QColor(still.pixel(bubble)), kCameraColour, 30)) << QColor(still.pixel(bubble)).name().toStdString();
    // The recorded place at the bottom left shows the screen.
    EXPECT_TRUE(near(QColor(still.pixel(still.width() / 10, still.height() * 9 / 10)), kScreenColour, 30));
    model->close();
    pumpEvents();   // the cancelled still's fetch ends
}

TEST_F(EditorModelExportTest, ThumbnailsAreAskedOnlyForMissingKeys) {
    std::vector<std::vector<MediaTime>> generations;
    std::vector<std::stop_token> stops;
    std::vector<platform::EventChannel<ThumbnailImage>> channels;
    EditorModel::Seams seams;
    seams.generateThumbnails = [&](std::shared_ptr<const platform::Asset>, std::vector<MediaTime> times, platform::Size,
                                   MediaTime, platform::EventChannel<ThumbnailImage> channel, std::stop_token stop) {
        generations.push_back(times);
        stops.push_back(stop);
        channels.push_back(channel);
    };
    auto model = openModel("take", seams);
    const auto strip = [](std::vector<int> keys) {
        ThumbnailStrip s;
        s.step = 0.5;
        s.keysPerCell = 1;
        s.cellSize = {32, 18};
        for (int key : keys) s.cells.push_back({key, platform::Rect{{0, 0}, {32, 18}}});
        return s;
    };
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::blue);

    model->requestThumbnails(strip({0, 300, 600}));
    model->requestThumbnails(strip({0, 300, 600}));
    ASSERT_EQ(generations.size(), 1u) << "the same strip twice starts one generation";
    EXPECT_EQ(generations[0], (std::vector<MediaTime>{seconds(0), seconds(0.5), seconds(1)}));
    channels[0].send({seconds(0), picture});
    channels[0].send({seconds(0.5), picture});
    pumpEvents();
    EXPECT_EQ(model->thumbnails().size(), 2u);

    // A scroll cancels the running generation and asks only for keys without pictures; keys
    // past the end share one time just before it, which only the first of them gets.
    model->requestThumbnails(strip({300, 600, 6000, 6600}));
    ASSERT_EQ(generations.size(), 2u);
    EXPECT_TRUE(stops[0].stop_requested());
    const MediaTime nearEnd = MediaTime::fromSeconds(model->edits().duration.seconds() - 0.05, 600);
    EXPECT_EQ(generations[1], (std::vector<MediaTime>{seconds(1), nearEnd}));
    channels[0].send({seconds(1), picture});   // the cancelled generation's late picture
    channels[1].send({nearEnd, picture});
    pumpEvents();
    EXPECT_TRUE(model->thumbnails().contains(6000));
    EXPECT_FALSE(model->thumbnails().contains(6600));
    EXPECT_FALSE(model->thumbnails().contains(600)) << "a cancelled generation's picture is dropped";

    // The cache keeps up to 300 pictures, then only those of the strip on screen.
    std::vector<int> many;
    for (int i = 0; i <= 300; ++i) many.push_back(i);
    model->requestThumbnails(strip(many));
    for (const MediaTime& time : generations.back()) channels.back().send({time, picture});
    pumpEvents();
    ASSERT_EQ(model->thumbnails().size(), 302u);
    model->requestThumbnails(strip({10, 20}));
    EXPECT_EQ(model->thumbnails().size(), 2u);
    model->close();
    // The generator finishes its channel, as the real one does once stopped.
    for (const auto& channel : channels) channel.finish();
    pumpEvents();
}

}  // namespace
}  // namespace norvale
