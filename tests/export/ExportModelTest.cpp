// The export model over a scripted run: what it starts with (names, frame rate, size, length,
// folder), the planned free name on a real folder, folder choices, and every way a run ends
// (finished, failed, cancelled, the model gone) with its log lines and the settings it writes.
#include "export/ExportModel.h"

#include "library/CurrentRecordingsFolder.h"
#include "library/ExportWorkFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"
#include "platform/support/CountingTrim.h"
#include "support/EventLoop.h"
#include "support/ScriptedExportRunner.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

using namespace norvale;
using norvale::testing::CountingTrim;
using norvale::testing::pumpUntil;
namespace fs = std::filesystem;
using platform::MediaTime;
using Phase = ExportModel::Phase;

namespace {


// The answer is copied when chooseFolder runs, so a test sets it before the call. The coroutine
// has nothing to wait for: it notes the request and returns, an empty answer standing for a
// cancelled dialog.
class ChooserStandIn final : public FolderChooser {
public:
    std::optional<fs::path> answer;
    std::vector<FolderChoiceRequest> requests;
    QCoro::Task<std::optional<fs::path>> chooseFolder(FolderChoiceRequest request) override {
        requests.push_back(request);
        co_return answer;
    }
};

// Gives a test a temporary folder, settings and a script through which it sees the options of a
// run and ends that run by hand. The model is declared after the settings, the chooser and the
// script it works with, so it is destroyed before them; the settings in turn go before the
// defaults they were built on.
class ExportModelTest : public ::testing::Test {
protected:
    // The default name shows the creation time as a clock time, so the zone is pinned: 09:05 UTC
    // must read 09.05 whatever the zone of the machine.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The current recordings folder is state of the whole process. Clearing it here and again
        // in TearDown keeps one test's temporary folder out of the next.
        resetCurrentRecordingsFolderForTesting();
        root = fs::path(dir.path().toStdString());
        recordings = root / "Norvale";
        fs::create_directories(recordings / "Sessions");
        setCurrentRecordingsFolder(recordings);
        settings = std::make_unique<AppSettings>(defaults);
        media.manifest.createdAt = std::chrono::sys_days{std::chrono::March / 7 / 2025} + std::chrono::hours(9) +
                                   std::chrono::minutes(5);
        media.manifest.source.contentPixelSize = {3024, 1964};
        edits = EditDecisionList(MediaTime(10, 1));
        script = std::make_shared<test::ExportScript>();
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // The callback handed over below reads the fixture's model member, so the result has to be
    // stored in model before a run can finish.
    std::unique_ptr<ExportModel> makeModel(std::optional<QString> title = std::nullopt) {
        ExportModel::Services services;
        // Called from within start(), so the new options can be read as soon as start() returns.
        services.makeExporter = [this](const SessionMedia&, const EditDecisionList&, const ExportOptions& options,
                                       const fs::path& workRoot) -> std::unique_ptr<ExportRunner> {
            script->options.push_back(options);
            // An earlier run may have left its continuation here. If it stayed, waitForRun() would
            // be satisfied at once and endRun() would resume the old run instead of the new one.
            script->end.reset();
            EXPECT_EQ(workRoot, root / "work");
            return std::make_unique<test::ScriptedExportRunner>(script);
        };
        services.chooser = &chooser;
        services.workRoot = root / "work";
        // A finished run is announced on the desktop only while no window of ours is active;
        // reporting the application as active keeps notifications out of these tests.
        services.isApplicationActive = [] { return true; };
        return std::make_unique<ExportModel>(media, edits, *settings, std::move(title),
                                             [this](fs::path url) -> QCoro::Task<> {
                                                 exportedUrls.push_back(url);
                                                 // Noted from inside the callback, because the phase
                                                 // has moved on by the time endRun() returns.
                                                 phaseWhenExported = model->phase().kind;
                                                 co_return;
                                             },
                                             services);
    }
    void touch(const std::string& name) { std::ofstream(recordings / name) << "x"; }
    // The run begins once start() has returned.
    void waitForRun() { ASSERT_TRUE(pumpUntil([&] { return script->end.has_value(); })); }
    // Resumes the suspended run with the given result, then runs the event loop until the model
    // leaves the exporting phase. The model must still exist for that, so tests that close it
    // mid-run wait on the task instead.
    void endRun(ExportRunner::Result result) {
        waitForRun();
        script->end->resume(std::move(result));
        ASSERT_TRUE(pumpUntil([&] { return model->phase().kind != Phase::Kind::exporting; }));
    }

    QTemporaryDir dir;
    fs::path root;
    fs::path recordings;
    platform::UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    SessionMedia media;
    EditDecisionList edits;
    // Shared with the runners, so a test can still look at the continuation after the model is
    // gone.
    std::shared_ptr<test::ExportScript> script;
    ChooserStandIn chooser;
    std::unique_ptr<ExportModel> model;
    std::vector<fs::path> exportedUrls;
    // Starts as configuring, so a later value of exporting shows that the callback ran and when.
    Phase::Kind phaseWhenExported = Phase::Kind::configuring;
};

TEST_F(ExportModelTest, StartsFromTheSettingsTheTitleAndTheTake) {
    settings->setExportFrameRate(24);
    settings->setExportQuality(ExportQuality::high);
    settings->setExportCodec(ExportCodec::hevc);
    settings->setNormalisesLoudness(false);
    settings->setLoudnessTarget(-14);
    // The outer spaces go, the slash, which cannot stand in a file name, becomes a dash, and the
    // extension is dropped, which leaves Weekly-Sync.
    model = makeModel(QStringLiteral("  Weekly/Sync.mp4 "));
    EXPECT_EQ(model->defaultName(), QStringLiteral("Recording 2025-03-07 at 09.05"));
    EXPECT_EQ(model->fileName(), QStringLiteral("Weekly-Sync"));
    EXPECT_EQ(model->frameRate(), 60) << "a stored 24 is no export frame rate";
    EXPECT_EQ(model->quality(), ExportQuality::high);
    EXPECT_EQ(model->codec(), ExportCodec::hevc);
    EXPECT_FALSE(model->normalisesLoudness());
    EXPECT_EQ(model->loudnessTarget(), -14);
    // The flag beside the path is true for a chosen folder that is remembered and false for the
    // standard one.
    EXPECT_EQ(model->folder(), (ExportFolder{recordings, false}));
    EXPECT_FALSE(model->folderError());
    EXPECT_FALSE(model->plannedName());
    // The height comes down to 1080 and the width follows in proportion: 3024 × 1080 / 1964 is
    // about 1662.9, which ends as the even 1662 and not as the nearest whole number, 1663.
    EXPECT_EQ(model->outputSize(), (platform::Size{1662, 1080}));
    EXPECT_DOUBLE_EQ(model->editedDuration(), 10);
    EXPECT_EQ(model->phase(), Phase::configuring());

    // White space and dots are stripped from this title, and the empty rest makes the model use
    // its default name.
    model = makeModel(QStringLiteral(" ...\n"));
    EXPECT_EQ(model->fileName(), QStringLiteral("Recording 2025-03-07 at 09.05")) << "nothing left of the title";
}

TEST_F(ExportModelTest, EstimatesTheSize) {
    struct Case {
        const char* name;
        double seconds;
        int frameRate;
        ExportQuality quality;
        ExportCodec codec;
        int64_t bytes;
    };
    // Per second, the first case comes to 91,200,000 / 60 = 1,520,000 bytes (12.16 Mbit/s) and the
    // second to 3,950,000 / 10 = 395,000 bytes (3.16 Mbit/s). The comparison is exact, so a change
    // to the estimate's rates or rounding has to be carried into this table. Lengths of zero and
    // below both give 0, not a negative size.
    const Case cases[] = {
        {"60 s, 60 fps, high, H.264", 60, 60, ExportQuality::high, ExportCodec::h264, 91'200'000},
        {"10 s, 30 fps, standard, HEVC", 10, 30, ExportQuality::standard, ExportCodec::hevc, 3'950'000},
        {"nothing kept", 0, 60, ExportQuality::high, ExportCodec::h264, 0},
        {"a negative length", -3, 30, ExportQuality::high, ExportCodec::h264, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportModel::estimatedBytes(c.seconds, c.frameRate, c.quality, c.codec), c.bytes);
    }
}

TEST_F(ExportModelTest, PlansAFreeNameWhileConfiguring) {
    // With both names taken, the search goes past Demo and Demo 2 and settles on Demo 3.
    touch("Demo.mp4");
    touch("Demo 2.mp4");
    model = makeModel(QStringLiteral("Demo"));
    EXPECT_EQ(model->plannedName(), QStringLiteral("Demo 3.mp4"));
    // The extension is dropped whatever its case, but the name itself is compared with its case,
    // so demo.mp4 does not clash with Demo.mp4. This relies on a file system that tells the two
    // apart.
    model->setFileName(QStringLiteral("demo.MP4"));
    EXPECT_FALSE(model->plannedName()) << "no demo.mp4 yet";
    model->setFileName(QStringLiteral("Demo"));
    model->start();
    ASSERT_EQ(script->options.size(), 1u);
    // The options carry the numbered name without its extension, while exportingFileName()
    // includes it.
    EXPECT_EQ(script->options[0].fileName, QStringLiteral("Demo 3"));
    EXPECT_EQ(model->exportingFileName(), QStringLiteral("Demo 3.mp4"));
    // While exporting the plan stays as it was.
    touch("Other.mp4");
    model->setFileName(QStringLiteral("Other"));
    EXPECT_EQ(model->plannedName(), QStringLiteral("Demo 3.mp4"));
    // A cancelled result takes the model back to configuring, where the plan is worked out again
    // for the name typed meanwhile: Other.mp4 exists by now, hence Other 2.
    endRun(platform::unexpected(ExportFailure::cancelled()));
    ASSERT_EQ(model->phase(), Phase::configuring());
    EXPECT_EQ(model->plannedName(), QStringLiteral("Other 2.mp4")) << "refreshed after the cancel";
}

TEST_F(ExportModelTest, ChoosesFolders) {
    fs::create_directories(root / "Elsewhere");
    model = makeModel();
    struct Case {
        const char* name;
        std::optional<fs::path> answer;
        ExportFolder folder;
        std::optional<QString> note;
    };
    // One model goes through these cases in order, so the second and third expect the folder
    // chosen by the first. The fourth also shows that a valid choice clears the note left by the
    // refusal before it. In the last, the folder does not exist, so it cannot be stored and its
    // flag is false.
    const Case cases[] = {
        {"another folder", root / "Elsewhere", {root / "Elsewhere", true}, std::nullopt},
        {"a cancel changes nothing", std::nullopt, {root / "Elsewhere", true}, std::nullopt},
        {"Sessions is refused and the folder kept", recordings / "Sessions", {root / "Elsewhere", true},
         QStringLiteral("Exports can’t be saved in the recordings folder. Clean-up deletes recordings there, and anything "
                        "saved with them. Choose another folder.")},
        {"the recordings folder is the standard one", recordings, {recordings, false}, std::nullopt},
        {"a folder that cannot be remembered is used once", root / "gone", {root / "gone", false},
         QStringLiteral("This folder will be used for this export only.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooser.answer = c.answer;
        bool done = false;
        // The lambda is a temporary that is gone after this statement, while its coroutine may
        // still be suspended. Parameters are copied into the coroutine's frame and captures are
        // not, so the model and the flag are passed as arguments.
        [](ExportModel* m, bool* d) -> QCoro::Task<> {
            co_await m->chooseFolder(nullptr);
            *d = true;
        }(model.get(), &done);
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        EXPECT_EQ(model->folder(), c.folder);
        EXPECT_EQ(model->folderError(), c.note);
    }
    ASSERT_FALSE(chooser.requests.empty());
    EXPECT_EQ(chooser.requests.front().prompt, QStringLiteral("Choose"));
    EXPECT_EQ(chooser.requests.front().message, QStringLiteral("Choose where to save exported videos."));
    // The first request was made before a folder had been chosen, so it opens at the recordings
    // folder.
    EXPECT_EQ(chooser.requests.front().startingDirectory, recordings);
}

TEST_F(ExportModelTest, AnUnavailableChosenFolderFallsBackWithANote) {
    fs::create_directories(root / "Disk");
    // The bookmark has to be saved while the folder exists; removing the folder afterwards leaves
    // a stored choice that leads nowhere when the model is built.
    ASSERT_TRUE(ExportFolderBookmark::save(root / "Disk", *settings));
    fs::remove(root / "Disk");
    model = makeModel();
    EXPECT_EQ(model->folder(), (ExportFolder{recordings, false}));
    EXPECT_EQ(model->folderError(), QStringLiteral("The folder you chose isn’t available, so this export will be saved here."));
    EXPECT_TRUE(settings->exportFolderBookmark()) << "kept for when the folder is back";
}

TEST_F(ExportModelTest, ARunThatFinishes) {
    model = makeModel(QStringLiteral("Talk"));
    model->setFrameRate(30);
    model->setQuality(ExportQuality::high);
    model->setCodec(ExportCodec::hevc);
    model->setNormalisesLoudness(false);
    platform::LogCapture log;
    model->start();
    EXPECT_EQ(model->phase(), Phase::exporting(0, ExportProgress::Stage::audio));
    // The choices made on the model are in the settings by the time start() returns, before the
    // run has ended.
    EXPECT_EQ(settings->exportFrameRate(), 30);
    EXPECT_EQ(settings->exportQuality(), ExportQuality::high);
    EXPECT_EQ(settings->exportCodec(), ExportCodec::hevc);
    EXPECT_FALSE(settings->normalisesLoudness());
    EXPECT_TRUE(log.contains("Exporting Talk.mp4"));
    ASSERT_EQ(script->options.size(), 1u);
    const ExportOptions& o = script->options[0];
    EXPECT_EQ(o.destinationDirectory, recordings);
    EXPECT_EQ(o.frameRate, 30);
    // No target was set in this test, so this is the default. It is passed on even though
    // normalisation is off.
    EXPECT_EQ(o.loudnessTarget, -16);
    ASSERT_TRUE(model->task());

    // A start while a run is under way is ignored: no second runner is made, so the script still
    // holds one set of options.
    model->start();
    EXPECT_EQ(script->options.size(), 1u) << "one run at a time";

    waitForRun();
    // Reports from another thread reach the model on its own.
    std::thread([p = script->progress] { p({0.5, ExportProgress::Stage::video}); }).join();
    // The reporting thread has already been joined, so what remains is to let the event loop
    // deliver its report to the model.
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::exporting(0.5, ExportProgress::Stage::video); }));

    // The model lets go of its task when the run ends; this reference is kept to ask the task
    // about its end afterwards.
    const std::shared_ptr<ExportTask> task = model->task();
    endRun(recordings / "Talk.mp4");
    EXPECT_EQ(exportedUrls, std::vector<fs::path>{recordings / "Talk.mp4"});
    EXPECT_EQ(phaseWhenExported, Phase::Kind::exporting) << "the callback runs before the phase changes";
    EXPECT_EQ(model->phase(), Phase::finished(recordings / "Talk.mp4"));
    EXPECT_FALSE(model->task());
    EXPECT_TRUE(task->hasEnded());
    EXPECT_TRUE(log.contains("Exported Talk.mp4"));

    // A late report changes nothing.
    script->progress({0.9, ExportProgress::Stage::video});
    // Gives a queued report the chance to arrive; without this the check below could pass before
    // the report was handled.
    QCoreApplication::processEvents();
    EXPECT_EQ(model->phase(), Phase::finished(recordings / "Talk.mp4"));
}

TEST_F(ExportModelTest, ARunThatFailsAndIsTriedAgain) {
    model = makeModel(QStringLiteral("Talk"));
    platform::LogCapture log;
    model->start();
    endRun(platform::unexpected(ExportFailure::of(RenderError::diskFull())));
    // The same text must reach both the failed phase and the log line.
    const QString text = QStringLiteral("There isn’t enough disk space to export. Free up some space and try again.");
    EXPECT_EQ(model->phase(), Phase::failed(text));
    EXPECT_TRUE(log.contains("Export failed: " + text.toStdString()));
    EXPECT_TRUE(exportedUrls.empty());
    // "Try again" goes back to the options; Export runs afresh.
    model->setPhase(Phase::configuring());
    model->refreshPlannedName();
    model->start();
    EXPECT_EQ(script->options.size(), 2u);
    EXPECT_EQ(model->phase(), Phase::exporting(0, ExportProgress::Stage::audio));
    // Ends the second run as well, so that none is still open when the fixture is torn down.
    endRun(recordings / "Talk.mp4");
}

TEST_F(ExportModelTest, ACancelledRunReturnsToTheOptions) {
    model = makeModel(QStringLiteral("Talk"));
    model->setFrameRate(30);
    platform::LogCapture log;
    model->start();
    waitForRun();
    const ExportRunner::Progress progress = script->progress;
    const std::shared_ptr<ExportTask> task = model->task();
    // The cancel alone must bring the run to its end: the script's continuation is not resumed in
    // this test.
    task->cancel();
    bool ended = false;
    // Waiting on ended() from a coroutine also checks that the task wakes those who wait for it.
    // The task is passed by value, so the coroutine's frame keeps it alive.
    [](std::shared_ptr<ExportTask> t, bool* e) -> QCoro::Task<> {
        co_await t->ended();
        *e = true;
    }(task, &ended);
    progress({0.4, ExportProgress::Stage::audio});   // in flight as the cancel lands
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model->phase(), Phase::configuring());
    EXPECT_EQ(model->frameRate(), 30);
    EXPECT_EQ(model->fileName(), QStringLiteral("Talk"));
    EXPECT_TRUE(log.contains("Export cancelled"));
    // A cancel has its own log line and must not be logged as a failure too.
    EXPECT_EQ(log.countContaining("Export failed"), 0);
    EXPECT_TRUE(exportedUrls.empty());
}

TEST_F(ExportModelTest, AModelClosedMidRunStopsItsRun) {
    // In the first round the event loop does not turn between start() and the closing of the
    // model, so the run has had no chance to begin. In the second it is already suspended in the
    // script.
    for (bool runBegun : {false, true}) {
        SCOPED_TRACE(runBegun ? "while running" : "before the run begins");
        model = makeModel(QStringLiteral("Talk"));
        model->start();
        if (runBegun) waitForRun();
        const std::shared_ptr<ExportTask> task = model->task();
        model.reset();
        // Checked before the loop runs again: destroying the model cancels the task there and
        // then, and the task's end follows later.
        EXPECT_TRUE(task->isCancelled());
        ASSERT_TRUE(pumpUntil([&] { return task->hasEnded(); }));
        EXPECT_EQ(script->end.has_value(), runBegun) << "a run stopped before it began is never run";
    }
}

// The run's encoders and buffers go back to the system however it ends.
TEST_F(ExportModelTest, EveryEndOfARunGivesItsMemoryBack) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    // The lambdas capture the fixture, not a run, so when called they act on the model and the
    // continuation of the current case. The first two resume the run, the other two stop it from
    // outside.
    const Case cases[] = {
        {"finished", [this] { script->end->resume(recordings / "Talk.mp4"); }},
        {"failed", [this] { script->end->resume(platform::unexpected(ExportFailure::of(RenderError::diskFull()))); }},
        {"cancelled", [this] { model->task()->cancel(); }},
        {"its model closed", [this] { model.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTrim trim;
        model = makeModel(QStringLiteral("Talk"));
        model->start();
        waitForRun();
        // Held here because the last case destroys the model, and the task must still be asked
        // whether it has ended.
        const std::shared_ptr<ExportTask> task = model->task();
        EXPECT_FALSE(trim.isWaiting());
        c.end();
        // No trim was waiting while the run lasted, so one that waits now was asked for by its
        // end.
        ASSERT_TRUE(pumpUntil([&] { return task->hasEnded() && trim.isWaiting(); }));
    }
}

TEST_F(ExportModelTest, RemovesOnlyUnfinishedWorkFolders) {
    const fs::path work = root / "work";
    // Kept in a variable until the end of the test, because the lock on the folder lasts as long
    // as this object.
    auto running = ExportWorkFolder::create(work);
    ASSERT_TRUE(running);
    fs::create_directories(work / "Export 0B6A3C1E-7E36-4F55-9C3D-2B8D3C3E9A10");
    // Has the prefix but no UUID after it, so it does not count as a work folder and must stay, as
    // must the plain file next to it.
    fs::create_directories(work / "Export 1234");
    std::ofstream(work / "notes.txt") << "x";
    platform::LogCapture log;
    ExportModel::removeUnfinishedWorkFiles(work);
    EXPECT_FALSE(fs::exists(work / "Export 0B6A3C1E-7E36-4F55-9C3D-2B8D3C3E9A10"));
    EXPECT_TRUE(fs::exists(work / "Export 1234"));
    EXPECT_TRUE(fs::exists(work / "notes.txt"));
    EXPECT_TRUE(fs::exists(running->url())) << "a running export's folder is locked";
    EXPECT_EQ(log.count("Removed the work files of an unfinished export"), 1);
    // A work root that does not exist is accepted quietly; an exception here would fail the test.
    ExportModel::removeUnfinishedWorkFiles(root / "no such folder");
}

}  // namespace
