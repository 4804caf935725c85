// The Storage pane's model on dated sessions in a temporary recordings folder: the "Sessions"
// directory found but never made, counting and confirming, counts that a later change or a
// deletion overtakes, and the finished texts.

#include "library/CurrentRecordingsFolder.h"
#include "session/AppSettings.h"
#include "session/SessionManifest.h"
#include "settings/StorageSettingsModel.h"
#include "support/EventLoop.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace norvale;
using norvale::testing::pumpUntil;
using Cleanup = StorageSettingsModel::Cleanup;
using Kind = Cleanup::Kind;
namespace fs = std::filesystem;

namespace {

// Runs the model without a window, on real session folders in a temporary directory. The clock is
// fixed and each session is dated back from it, so an age in days is exact.
class StorageSettingsModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        recordings = fs::path(dir.path().toStdString()) / "Norvale";
        fs::create_directories(recordings);
        setCurrentRecordingsFolder(recordings);
        // Replaces the model's clock. The lambda reads the fixture's field at each call.
        model.now = [this] { return now; };
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Also creates "Sessions" on the way, so a test that needs the directory absent must not call
    // it.
    SessionFolder add(const std::string& name, int daysOld, SessionManifest::Status status) {
        const SessionFolder folder{recordings / "Sessions" / name};
        fs::create_directories(folder.url);
        SessionManifest manifest;
        manifest.createdAt = now - std::chrono::hours(24 * daysOld);
        manifest.status = status;
        EXPECT_TRUE(manifest.write(folder));
        return folder;
    }
    // Waits until neither a count nor a deletion is running. A timeout isn't reported here but
    // shows in the expectation that follows.
    void settle() {
        pumpUntil([&] { return model.cleanup().kind != Kind::checking && model.cleanup().kind != Kind::cleaning; });
    }

    QTemporaryDir dir;
    fs::path recordings;
    platform::UserDefaults defaults;
    // The order of these fields matters: the settings refer to the defaults and the model to the
    // settings, so each is built after what it uses and destroyed before it.
    AppSettings settings{defaults};
    StorageSettingsModel model{settings};
    std::chrono::sys_seconds now = std::chrono::floor<std::chrono::seconds>(std::chrono::sys_days(std::chrono::year(2026) / 6 / 1));
};

}  // namespace

TEST_F(StorageSettingsModelTest, RefreshFindsTheSessionsDirectoryButNeverMakesIt) {
    model.refresh();
    EXPECT_FALSE(model.sessionsDirectory().has_value());
    EXPECT_FALSE(fs::exists(recordings / "Sessions"));
    fs::create_directories(recordings / "Sessions");
    // The model looks at the disk only on refresh, so the new directory needs a second call.
    model.refresh();
    EXPECT_EQ(model.sessionsDirectory(), recordings / "Sessions");
    std::vector<fs::path> revealed;
    // Records the path instead of opening a file manager.
    model.reveal = [&](const fs::path& p) { revealed.push_back(p); };
    model.showInFinder();
    EXPECT_EQ(revealed, std::vector<fs::path>{recordings / "Sessions"});
}

TEST_F(StorageSettingsModelTest, CountsExpiredRecordingsAndAsksWithTheirNumber) {
    // At 30 days only "old" (31) and "older" (90) count. "open" is in use, "recovered" is kept
    // whatever its age, and "new" (29) is too young.
    const SessionFolder open = add("open", 40, SessionManifest::Status::edited);
    add("old", 31, SessionManifest::Status::finalised);
    add("older", 90, SessionManifest::Status::exported);
    add("recovered", 90, SessionManifest::Status::recovered);
    add("new", 29, SessionManifest::Status::finalised);
    model.sessionsInUse = [&] { return std::vector<SessionFolder>{open}; };

    model.prepareCleanup();
    EXPECT_EQ(model.cleanup().kind, Kind::idle) << "retention never: nothing counts";
    settings.setSessionRetentionDays(30);
    model.prepareCleanup();
    // Read before any events are pumped, so the count must still be under way when
    // prepareCleanup() returns.
    EXPECT_EQ(model.cleanup().kind, Kind::checking);
    settle();
    EXPECT_EQ(model.cleanup(), Cleanup::confirming(2));
    EXPECT_EQ(model.confirmationTitle(), QStringLiteral("Delete 2 recordings older than 30 days?"));

    model.cleanUp();
    settle();
    EXPECT_EQ(model.cleanup(), Cleanup::finished(QStringLiteral("Deleted 2 recordings.")));
    EXPECT_TRUE(fs::exists(open.url));

    // The two expired sessions are gone by now and the others are in use, recovered or too young,
    // so the model finishes without asking.
    settings.setSessionRetentionDays(90);
    model.prepareCleanup();
    settle();
    EXPECT_EQ(model.cleanup(), Cleanup::finished(QStringLiteral("No recordings are older than 90 days.")));
    model.resetCleanup();
    EXPECT_EQ(model.cleanup().kind, Kind::idle);
}

TEST_F(StorageSettingsModelTest, ACountOvertakenByAChangeOrADeletionShowsNoDialog) {
    add("old", 40, SessionManifest::Status::finalised);
    add("old too", 50, SessionManifest::Status::finalised);
    settings.setSessionRetentionDays(30);

    model.prepareCleanup();
    model.resetCleanup();
    EXPECT_EQ(model.cleanup().kind, Kind::checking) << "a count under way goes on";
    // The count was started for 30 days. Its result arrives after the change and must be dropped,
    // or the dialog would name a number that doesn't fit the setting.
    settings.setSessionRetentionDays(7);
    settle();
    EXPECT_EQ(model.cleanup().kind, Kind::idle) << "counted for a setting no longer chosen";

    // "Delete" while the count still runs: the deletion's report stays, no dialog follows it.
    model.prepareCleanup();
    // Deletion starts directly from the checking state, without a confirmation in between.
    model.cleanUp();
    EXPECT_EQ(model.cleanup().kind, Kind::cleaning);
    settle();
    // The condition never holds, so this pumps for the full 200 ms and gives a late count the
    // chance to overwrite the report.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(model.cleanup(), Cleanup::finished(QStringLiteral("Deleted 2 recordings.")));
}

TEST(StorageSettingsModelTextTest, FinishedTextsNameTheCountAndTheFirstFailure) {
    // The text is built from the arguments alone, so these folders needn't exist.
    const std::vector<SessionFolder> one{{"/r/Sessions/a"}}, three{{"/r/Sessions/a"}, {"/r/Sessions/b"}, {"/r/Sessions/c"}};
    const std::vector<SessionCleanupError> failures{{"2026-01-01 10-00-00", "Permission denied"}, {"other", "Busy"}};
    struct Case { const char* name; std::vector<SessionFolder> deleted; std::vector<SessionCleanupError> failures; int64_t days; QString text; };
    // Covers singular and plural for recordings and days. With two failures only the first is
    // named, after the deleted count if there is one.
    const Case cases[] = {
        {"three deleted", three, {}, 30, "Deleted 3 recordings."},
        {"one deleted and failures", one, failures, 30,
         "Deleted 1 recording. Couldn’t delete the recording “2026-01-01 10-00-00”. Permission denied"},
        {"only a failure", {}, failures, 7, "Couldn’t delete the recording “2026-01-01 10-00-00”. Permission denied"},
        {"nothing", {}, {}, 1, "No recordings are older than 1 day."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StorageSettingsModel::cleanupMessage(c.deleted, c.failures, c.days), c.text);
    }
}
