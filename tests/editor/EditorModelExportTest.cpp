// The editor model's edge towards export on a recorded take: when it may export, the export
// sheet's model, a finished export recorded in "session.json", the frame exporter for the frame
// under the playhead (a PNG of the edited bubble), and the thumbnails asked only for new keys.
// Whole exports run with the real exporter into a real export folder: recorded with a bookmark
// of the movie, the session deleted after export by the real retention (or its deletion failing
// on a mount point in this process's own mount namespace), and an export cut short by closing.

#include "EditorModelFixture.h"

#include "export/EditorExportServices.h"
#include "export/ExportFolderBookmark.h"
#include "export/Exporter.h"
#include "export/FrameExporter.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/PathBookmark.h"
#include "support/PrivateMounts.h"

#include <cstring>
#include <filesystem>

#include <sys/stat.h>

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

    // The real exporter into the folder "Exports", at 30 frames a second; `hooks` reach into its
    // run.
    EditorModel::Seams realExportSeams(ExporterHooks hooks = {}) {
        m_exports = fs::path(m_dir.path().toStdString()) / "Exports";
        fs::create_directories(m_exports);
        EXPECT_TRUE(ExportFolderBookmark::save(m_exports, m_settings));
        m_settings.setExportFrameRate(30);
        EditorModel::Seams seams;
        ExportModelServices services;
        services.workRoot = fs::path(m_dir.path().toStdString()) / "work";
        services.isApplicationActive = [] { return true; };
        services.makeExporter = [hooks](const SessionMedia& media, const EditDecisionList& edits,
                                        const ExportOptions& options, const fs::path& work) -> std::unique_ptr<ExportRunner> {
            auto exporter = std::make_unique<Exporter>(media, edits, options, work);
            exporter->setHooks(hooks);
            return exporter;
        };
        addExportServices(seams, services);
        return seams;
    }

    // Opens the export sheet's model, starts it and waits until the run has ended.
    static const ExportModel::Phase& exportAndWait(EditorModel& model) {
        EXPECT_TRUE(model.beginExport());
        ExportModel& sheet = *model.exportModel();
        sheet.start();
        EXPECT_EQ(sheet.phase().kind, ExportModel::Phase::Kind::exporting);
        EXPECT_TRUE(pumpUntil([&] { return sheet.phase().kind != ExportModel::Phase::Kind::exporting; },
                              std::chrono::minutes(5)));
        return sheet.phase();
    }

    // A session folder in the "Sessions" of the recordings folder in use, where retention may
    // delete it.
    std::string sessionInRecordingsFolder() {
        const fs::path recordings = fs::path(m_dir.path().toStdString()) / "Recordings";
        fs::create_directories(recordings / "Sessions");
        setCurrentRecordingsFolder(recordings);
        return "Recordings/Sessions/take";
    }

    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    fs::path m_exports;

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

TEST_F(EditorModelExportTest, ARealExportIsRecordedWithABookmarkOfTheMovie) {
    auto model = openModel("take", realExportSeams());
    const ExportModel::Phase& first = exportAndWait(*model);
    ASSERT_EQ(first.kind, ExportModel::Phase::Kind::finished) << first.message.toStdString();
    const fs::path movie = first.url;
    EXPECT_EQ(movie.parent_path(), m_exports);
    EXPECT_GT(fs::file_size(movie), 0u);
    const std::string name = movie.filename().string();
    model->exportSheetDidDismiss();
    // The movie moved away, the same name is free again and is listed a second time.
    fs::rename(movie, m_exports / "moved.mp4");
    const ExportModel::Phase& second = exportAndWait(*model);
    ASSERT_EQ(second.kind, ExportModel::Phase::Kind::finished) << second.message.toStdString();
    EXPECT_EQ(second.url, movie);
    model->writer().queue().drain();
    pumpEvents();

    auto stored = SessionManifest::read(m_folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, SessionManifest::Status::exported);
    EXPECT_EQ(stored->exportedFiles, (std::vector<std::string>{name, name}));
    EXPECT_EQ(model->manifest(), *stored);
    // The last export resolves through its bookmark to the second movie, not the moved first.
    ASSERT_TRUE(stored->lastExport);
    EXPECT_EQ(stored->lastExport->path, movie.string());
    ASSERT_TRUE(stored->lastExport->bookmark) << "the movie's bookmark is stored";
    const auto bookmark = platform::PathBookmark::fromData(*stored->lastExport->bookmark);
    ASSERT_TRUE(bookmark);
    struct stat st {};
    ASSERT_EQ(::stat(movie.c_str(), &st), 0);
    EXPECT_EQ(*bookmark, (platform::PathBookmark{movie, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
    model->close();
}

TEST_F(EditorModelExportTest, DeletionAfterExportRemovesTheSessionAndDismissingClosesTheEditor) {
    m_settings.setDeletesSessionAfterExport(true);
    auto model = openModel(sessionInRecordingsFolder(), realExportSeams());
    ASSERT_TRUE(model->cut(range(1, 1.5), "Cut"));
    ASSERT_TRUE(m_undo.canUndo());
    int closeRequests = 0;
    model->onRequestClose = [&] { ++closeRequests; };

    const ExportModel::Phase& phase = exportAndWait(*model);
    ASSERT_EQ(phase.kind, ExportModel::Phase::Kind::finished) << phase.message.toStdString();
    EXPECT_FALSE(fs::exists(m_folder.url)) << "the real retention deleted the session";
    EXPECT_TRUE(fs::exists(phase.url)) << "the movie stays";
    EXPECT_TRUE(model->isSessionDeleted());
    EXPECT_EQ(model->exportModel()->sessionCleanup(), SessionCleanup::deleted);
    EXPECT_FALSE(m_undo.canUndo()) << "no step is left to undo into a deleted session";
    EXPECT_EQ(model->playback(), nullptr);
    EXPECT_FALSE(model->cut(range(2.5, 2.8), "Cut"));
    EXPECT_EQ(closeRequests, 0);
    model->exportSheetDidDismiss();
    EXPECT_EQ(closeRequests, 1);
    model->close();
    EXPECT_FALSE(fs::exists(m_folder.url)) << "closing writes nothing back";
}

TEST_F(EditorModelExportTest, ADeletionThatFailsIsShownLoggedAndTheExportRecorded) {
    if (!kPrivateMounts) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    m_settings.setDeletesSessionAfterExport(true);
    auto model = openModel(sessionInRecordingsFolder(), realExportSeams());
    // The session folder a mount point: it can be neither moved nor removed.
    BindMount mountPoint(m_folder.url);
    ASSERT_TRUE(mountPoint.mounted) << std::strerror(errno);
    int closeRequests = 0;
    model->onRequestClose = [&] { ++closeRequests; };
    platform::LogCapture log;

    const ExportModel::Phase& phase = exportAndWait(*model);
    ASSERT_EQ(phase.kind, ExportModel::Phase::Kind::finished) << phase.message.toStdString();
    EXPECT_EQ(model->exportModel()->sessionCleanup(), SessionCleanup::deletionFailed);
    EXPECT_FALSE(model->isSessionDeleted());
    EXPECT_TRUE(model->playback());
    bool logged = false;
    for (const auto& line : log.messages("editor"))
        logged = logged || line.starts_with("Couldn’t delete the session after export: ");
    EXPECT_TRUE(logged);
    model->writer().queue().drain();
    pumpEvents();
    // Nothing of the session was lost, and the export is recorded in it.
    const auto stored = SessionManifest::read(m_folder);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, SessionManifest::Status::exported);
    EXPECT_EQ(stored->exportedFiles, std::vector<std::string>{phase.url.filename().string()});
    EXPECT_TRUE(fs::exists(m_folder.screenURL()));
    EXPECT_EQ(model->saveError(), std::nullopt);
    model->exportSheetDidDismiss();
    EXPECT_EQ(closeRequests, 0) << "the editor stays open";
    model->close();
}

TEST_F(EditorModelExportTest, ClosingTheEditorCancelsItsExport) {
    auto model = openModel("take", realExportSeams());
    ASSERT_TRUE(model->beginExport());
    ExportModel& sheet = *model->exportModel();
    // The editor closes as soon as the movie is being written.
    bool closed = false;
    QObject::connect(&sheet, &ExportModel::phaseChanged, &sheet, [&] {
        if (!closed && sheet.phase().kind == ExportModel::Phase::Kind::exporting &&
            sheet.phase().stage == ExportProgress::Stage::video) {
            closed = true;
            model->close();
        }
    });
    sheet.start();
    ASSERT_TRUE(pumpUntil([&] { return sheet.phase().kind != ExportModel::Phase::Kind::exporting; },
                          std::chrono::minutes(5)));
    EXPECT_TRUE(closed);
    EXPECT_EQ(sheet.phase(), ExportModel::Phase::configuring()) << "cancelled, not finished or failed";
    EXPECT_TRUE(fs::is_empty(m_exports)) << "no movie is left";
    const auto stored = SessionManifest::read(m_folder);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->exportedFiles.empty());
    EXPECT_NE(stored->status, SessionManifest::Status::exported);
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
    // A title of blanks names nothing either; a real one names the still.
    model->setTitle(QStringLiteral("  \t "));
    EXPECT_EQ(model->makeFrameExporter()->recordingName, exporter->recordingName);
    model->setTitle(QStringLiteral(" Demo "));
    EXPECT_EQ(model->makeFrameExporter()->recordingName, QStringLiteral("Demo"));
    model->setTitle(std::nullopt);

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
