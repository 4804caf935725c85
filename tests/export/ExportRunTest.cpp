// Whole export runs of a real take (speech on the microphone, a tone on system audio, a camera)
// with cuts and a 2× range, started from the export model with the real exporter: the movie
// under a free name beside an existing one, read back with ffprobe and ffmpeg's loudness meter;
// names taken during the move on both move paths; a cancel at every checkpoint and while
// writing; a full disk in a private mount namespace; staging folders of dead and living
// writers; a destination whose parent is gone. Each run checks what is left in the destination
// and the work root.

#include "export/ExportModel.h"
#include "export/ExportStagingFolder.h"
#include "export/Exporter.h"
#include "export/support/ExportRun.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"
#include "platform/support/MovieProbe.h"
#include "support/EventLoop.h"
#include "support/PrivateMounts.h"
#include "support/TakeMaker.h"
#include "library/support/StorageTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>

#include <unistd.h>

namespace norvale {
namespace {

using platform::MediaTime;
using platform::TimeRange;
using Phase = ExportModel::Phase;
namespace fs = std::filesystem;

TimeRange range(double start, double end) {
    return TimeRange::fromStartEnd(MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600));
}

std::string stagingName() {
    return std::string(ExportStagingFolder::kNamePrefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// A writer in a process group of its own: flock(1) holding a folder's lock for its child shell,
// as a writing export holds its staging folder. Killing the group ends both, as a crash would.
class GroupWriter {
public:
    explicit GroupWriter(const std::filesystem::path& folder) {
        m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.start("flock", {"--exclusive", QString::fromStdString(folder.string()), "sh", "-c", "echo held; cat >/dev/null"});
        if (!m_process.waitForStarted()) return;
        while (m_process.state() == QProcess::Running && !m_process.canReadLine()) m_process.waitForReadyRead(60'000);
        m_holding = m_process.readLine().trimmed() == "held";
    }
    ~GroupWriter() { kill(); }
    bool isHolding() const { return m_holding; }
    void kill() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(-static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(60'000);
    }

private:
    QProcess m_process;
    bool m_holding = false;
};

int errorLines(const platform::LogCapture& log) {
    int n = 0;
    for (const auto& record : log.records()) n += record.level == platform::LogLevel::error;
    return n;
}

constexpr int kFrameRate = 30;
constexpr double kTakeSeconds = 6;
// [1, 1.5) cut, [2, 3) at 2×: 5 s edited.
constexpr double kEditedSeconds = 5;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

class ExportRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::TakeSpec spec;
        spec.frameRate = kFrameRate;
        spec.frameCount = static_cast<int>(kTakeSeconds * kFrameRate);
        std::vector<float> speech = testing::speechSamples("An export puts the edited take into a movie of its own.");
        ASSERT_FALSE(speech.empty());
        const size_t total = static_cast<size_t>(kTakeSeconds * 48000);
        while (spec.microphoneSamples.size() < total) {
            spec.microphoneSamples.insert(spec.microphoneSamples.end(), speech.begin(), speech.end());
            spec.microphoneSamples.insert(spec.microphoneSamples.end(), 9600, 0.0f);
        }
        s_take = testing::makeTake(spec).release();
        ASSERT_TRUE(s_take);
        s_media = new SessionMedia(s_take->load());
    }
    static void TearDownTestSuite() {
        delete s_media;
        delete s_take;
        s_media = nullptr;
        s_take = nullptr;
    }

    void SetUp() override {
        resetCurrentRecordingsFolderForTesting();
        root = fs::path(dir.path().toStdString());
        destination = root / "Exports";
        workRoot = root / "work";
        fs::create_directories(destination);
        defaults = std::make_unique<platform::UserDefaults>(root / "settings.json");
        settings = std::make_unique<AppSettings>(*defaults);
        ASSERT_TRUE(ExportFolderBookmark::save(destination, *settings));
        settings->setExportFrameRate(30);
    }
    void TearDown() override {
        model.reset();
        resetCurrentRecordingsFolderForTesting();
    }

    static EditDecisionList edits() {
        EditDecisionList e(s_take->duration());
        e.cuts = {range(1, 1.5)};
        e.setSpeed(2, range(2, 3));
        return e;
    }

    void makeModel(const QString& title) {
        ExportModel::Services services;
        services.workRoot = workRoot;
        services.isApplicationActive = [] { return true; };
        services.makeExporter = [this](const SessionMedia& m, const EditDecisionList& e, const ExportOptions& o,
                                       const fs::path& work) -> std::unique_ptr<ExportRunner> {
            ++runsMade;
            auto exporter = std::make_unique<Exporter>(m, e, o, work);
            exporter->setHooks(hooks);
            return exporter;
        };
        model = std::make_unique<ExportModel>(*s_media, edits(), *settings, title,
                                              [](fs::path) -> QCoro::Task<> { co_return; }, services);
        ASSERT_EQ(model->folder(), (ExportFolder{destination, true}));
    }
    // Starts and waits for the run to end.
    void exportAndWait() {
        model->start();
        ASSERT_EQ(model->phase().kind, Phase::Kind::exporting);
        ASSERT_TRUE(testing::pumpUntil([&] { return model->phase().kind != Phase::Kind::exporting; },
                                       std::chrono::minutes(10)));
    }
    // Nothing of a run is left: no staging folder, no work folder.
    void expectNothingLeft(const std::set<std::string>& expected) {
        EXPECT_EQ(namesIn(destination), expected);
        EXPECT_TRUE(namesIn(workRoot).empty());
    }

    static inline testing::MadeTake* s_take = nullptr;
    static inline SessionMedia* s_media = nullptr;

    QTemporaryDir dir;
    fs::path root;
    fs::path destination;
    fs::path workRoot;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ExportModel> model;
    ExporterHooks hooks;
    int runsMade = 0;
};

TEST_F(ExportRunTest, ARealTakeBecomesAMovieUnderAFreeName) {
    struct Case {
        const char* name;
        ExportCodec codec;
        const char* codecName;
        const char* profile;
        const char* tag;
    };
    const Case cases[] = {
        {"H.264", ExportCodec::h264, "h264", "High", "avc1"},
        {"HEVC", ExportCodec::hevc, "hevc", "Main", "hvc1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(destination)) fs::remove_all(entry.path());
        std::ofstream(destination / "Talk.mp4") << "an earlier talk";
        makeModel(QStringLiteral("Talk"));
        model->setCodec(c.codec);
        EXPECT_EQ(model->plannedName(), QStringLiteral("Talk 2.mp4"));
        exportAndWait();
        ASSERT_EQ(model->phase(), Phase::finished(destination / "Talk 2.mp4")) << qPrintable(model->phase().message);
        std::ifstream earlier(destination / "Talk.mp4");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier talk");
        expectNothingLeft({"Talk.mp4", "Talk 2.mp4"});

        const auto probed = testing::probeMovie((destination / "Talk 2.mp4").string());
        ASSERT_TRUE(probed);
        ASSERT_EQ(probed->streams.size(), 2u);
        EXPECT_EQ(probed->streams[0].codecName, c.codecName);
        EXPECT_EQ(probed->streams[0].profile, c.profile);
        EXPECT_EQ(probed->streams[0].codecTag, c.tag);
        EXPECT_EQ(probed->streams[0].width, static_cast<int>(model->outputSize().width));
        EXPECT_EQ(probed->streams[0].height, static_cast<int>(model->outputSize().height));
        EXPECT_EQ(model->outputSize(), Exporter::renderSize(s_media->contentSize));
        EXPECT_EQ(probed->streams[1].codecName, "aac");
        EXPECT_EQ(probed->streams[1].sampleRate, 48000);
        EXPECT_EQ(probed->streams[1].channels, 2);
        EXPECT_NEAR(probed->durationSeconds, kEditedSeconds, 1.0 / kFrameRate);
        if (c.codec == ExportCodec::h264) {
            const auto loudness = test::measureLoudness((destination / "Talk 2.mp4").string());
            ASSERT_TRUE(loudness);
            EXPECT_NEAR(loudness->integratedLufs, -16, 0.5);
        }
    }
    // The settings file holds the choices of the last export, never the loudness target.
    platform::UserDefaults onDisk(root / "settings.json");
    EXPECT_EQ(onDisk.int64Value("exportFrameRate"), 30);
    EXPECT_TRUE(onDisk.contains("exportQuality"));
    EXPECT_TRUE(onDisk.contains("exportCodec"));
    EXPECT_EQ(onDisk.boolValue("normalisesLoudness"), true);
    EXPECT_FALSE(onDisk.contains("loudnessTarget"));
}

TEST_F(ExportRunTest, NamesTakenDuringTheMoveAreNeverReplaced) {
    // A file written for the move, and an intruder taking each chosen name just before it.
    for (bool withoutNoReplace : {false, true}) {
        SCOPED_TRACE(withoutNoReplace ? "claim and rename" : "rename without replacing");
        for (const auto& entry : fs::directory_iterator(destination)) fs::remove_all(entry.path());
        const fs::path written = root / "Export.mp4";
        std::ofstream(written) << "the movie";
        std::vector<fs::path> candidates;
        ExporterHooks intruder;
        intruder.withoutNoReplaceMove = withoutNoReplace;
        intruder.beforeMove = [&](const fs::path& candidate) {
            candidates.push_back(candidate);
            std::ofstream(candidate) << "intruder";
        };
        platform::LogCapture log;
        auto moved = Exporter::moveIntoPlace(written, destination, QStringLiteral("Talk"), intruder);
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error(), RenderError::writeFailed(QStringLiteral("No free file name")));
        EXPECT_EQ(candidates, (std::vector<fs::path>{destination / "Talk.mp4", destination / "Talk 2.mp4",
                                                     destination / "Talk 3.mp4"}));
        for (const fs::path& p : candidates) {
            std::ifstream in(p);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "intruder") << p;
        }
        EXPECT_TRUE(fs::exists(written));
        EXPECT_EQ(log.countContaining("Couldn’t move the export into place"), 0);

        // Without intruders the move takes the next free name.
        ExporterHooks plain;
        plain.withoutNoReplaceMove = withoutNoReplace;
        auto placed = Exporter::moveIntoPlace(written, destination, QStringLiteral("Talk"), plain);
        ASSERT_TRUE(placed);
        EXPECT_EQ(*placed, destination / "Talk 4.mp4");
        EXPECT_FALSE(fs::exists(written));
    }

    // The whole run: the failure leaves the intruders and nothing of the run.
    hooks.beforeMove = [](const fs::path& candidate) { std::ofstream(candidate) << "intruder"; };
    for (const auto& entry : fs::directory_iterator(destination)) fs::remove_all(entry.path());
    makeModel(QStringLiteral("Talk"));
    exportAndWait();
    EXPECT_EQ(model->phase(), Phase::failed(description(RenderError::writeFailed({}))));
    expectNothingLeft({"Talk.mp4", "Talk 2.mp4", "Talk 3.mp4"});
}

TEST_F(ExportRunTest, ACancelAnywhereReturnsToTheOptionsAndLeavesNothing) {
    struct Case {
        const char* name;
        int checkpoint;   // 0: while the video is written
    };
    const Case cases[] = {{"composition built", 1}, {"soundtrack rendered", 2}, {"movie written", 3}, {"while writing", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = {};
        std::vector<int> checkpoints;
        hooks.atCheckpoint = [this, c, &checkpoints](int checkpoint) {
            checkpoints.push_back(checkpoint);
            if (checkpoint == c.checkpoint) model->task()->cancel();
        };
        makeModel(QStringLiteral("Talk"));
        model->setQuality(ExportQuality::high);
        if (c.checkpoint == 0) {
            QObject::connect(model.get(), &ExportModel::phaseChanged, model.get(), [this] {
                const Phase& p = model->phase();
                if (p.kind == Phase::Kind::exporting && p.stage == ExportProgress::Stage::video && model->task())
                    model->task()->cancel();
            });
        }
        platform::LogCapture log;
        exportAndWait();
        EXPECT_EQ(model->phase(), Phase::configuring());
        EXPECT_FALSE(model->task());
        EXPECT_EQ(model->quality(), ExportQuality::high);
        EXPECT_EQ(model->fileName(), QStringLiteral("Talk"));
        EXPECT_EQ(log.count("Export cancelled"), 1);
        EXPECT_EQ(errorLines(log), 0);
        // The run stops at the checkpoint that saw the cancel. A cancel while writing may land
        // as the last frames go in; then the check after the movie stops the run.
        std::vector<int> upTo;
        for (int i = 1; i <= (c.checkpoint == 0 ? 2 : c.checkpoint); ++i) upTo.push_back(i);
        if (c.checkpoint == 0 && checkpoints.size() == 3) upTo.push_back(3);
        EXPECT_EQ(checkpoints, upTo);
        expectNothingLeft({});
        model.reset();
    }
}

TEST_F(ExportRunTest, AFullDiskFailsAndTryAgainRunsAfresh) {
    if (!testing::kPrivateMounts) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
    testing::TmpfsMount disk(destination, "size=64k");
    ASSERT_TRUE(disk.mounted) << std::strerror(errno);
    makeModel(QStringLiteral("Talk"));
    platform::LogCapture log;
    exportAndWait();
    EXPECT_EQ(model->phase(), Phase::failed(description(RenderError::diskFull())));
    expectNothingLeft({});
    // Once where the writer failed, once by the model that shows it.
    EXPECT_EQ(log.count("Export failed: " + description(RenderError::diskFull()).toStdString()), 2);

    // Room again; "Try again" and Export make a new run.
    ASSERT_TRUE(disk.remount("size=64m")) << std::strerror(errno);
    model->setPhase(Phase::configuring());
    model->refreshPlannedName();
    exportAndWait();
    EXPECT_EQ(runsMade, 2);
    EXPECT_EQ(model->phase(), Phase::finished(destination / "Talk.mp4")) << qPrintable(model->phase().message);
    expectNothingLeft({"Talk.mp4"});
    model.reset();
}

TEST_F(ExportRunTest, StagingFoldersOfDeadWritersGoThoseOfLivingOnesStay) {
    const auto staging = [&] {
        const fs::path folder = destination / stagingName();
        fs::create_directory(folder);
        std::ofstream(folder / "Export.mp4") << "half a movie";
        return folder;
    };
    const fs::path dead = staging();
    const fs::path living = staging();
    GroupWriter deadWriter(dead);
    testing::LockHolder livingWriter(living);
    ASSERT_TRUE(deadWriter.isHolding() && livingWriter.isHolding());
    deadWriter.kill();
    // The group's shell and its child hold the lock too; it is free once the kernel has ended them.
    ASSERT_TRUE(testing::pumpUntil([&] { return testing::otherProcessCanLock(dead); }))
        << "the killed writer still holds its folder";
    // Not staging folders: a name without a UUID, and a link to a folder elsewhere.
    fs::create_directory(destination / ".Exporting 1234");
    const fs::path elsewhere = root / "Elsewhere";
    fs::create_directory(elsewhere);
    std::ofstream(elsewhere / "keep.txt") << "keep";
    fs::create_directory_symlink(elsewhere, destination / stagingName());

    makeModel(QStringLiteral("Talk"));
    exportAndWait();
    ASSERT_EQ(model->phase(), Phase::finished(destination / "Talk.mp4")) << qPrintable(model->phase().message);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(living / "Export.mp4"));
    EXPECT_TRUE(fs::exists(destination / ".Exporting 1234"));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt")) << "a link is never followed";
    EXPECT_EQ(namesIn(destination).size(), 4u) << "the movie, the living folder, the odd name and the link";
    EXPECT_TRUE(namesIn(workRoot).empty());
}

TEST_F(ExportRunTest, OnlyTheLastFolderOfTheDestinationIsMade) {
    // A chosen folder that was deleted is made again; one whose parent is gone (an unplugged
    // disk's mount point) is not rebuilt.
    makeModel(QStringLiteral("Talk"));
    fs::remove_all(destination);
    exportAndWait();
    EXPECT_EQ(model->phase(), Phase::finished(destination / "Talk.mp4"));

    platform::LogCapture log;
    ExportOptions options;
    options.fileName = QStringLiteral("Talk");
    options.frameRate = kFrameRate;
    options.destinationDirectory = root / "Unplugged" / "Movies";
    Exporter exporter(*s_media, edits(), options, workRoot);
    std::optional<ExportRunner::Result> result;
    [](Exporter& e, std::optional<ExportRunner::Result>& r) -> QCoro::Task<> {
        r = co_await e.run([](ExportProgress) {}, {});
    }(exporter, result);
    ASSERT_TRUE(testing::pumpUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), ExportFailure::of(RenderError::destinationUnavailable()));
    EXPECT_FALSE(fs::exists(root / "Unplugged"));
    EXPECT_EQ(log.countContaining("Export folder unavailable: "), 1);
}

}  // namespace
}  // namespace norvale
