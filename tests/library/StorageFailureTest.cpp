// Real failures of the storage: a folder the user may not write to, and a disk without a free
// inode. Each runs in a child process, which drops its privileges or mounts a small tmpfs in a
// mount namespace of its own, and reports the checks that failed.
#include "library/CurrentRecordingsFolder.h"
#include "library/ExportWorkFolder.h"
#include "library/RecordingsFolder.h"
#include "library/SessionsDirectory.h"
#include "library/support/StorageTestSupport.h"
#include "platform/core/Logger.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kNobody = 65534;

// Collects the failed checks of a child.
class Checks {
public:
    void expect(bool ok, const std::string& what) {
        if (!ok) m_failures << what << "\n";
    }
    std::string failures() const { return m_failures.str(); }

private:
    std::ostringstream m_failures;
};

// A launch with its settings file, a folder in use, and a scripted chooser.
struct App {
    explicit App(const fs::path& settingsFile)
        : defaults(settingsFile), settings(defaults), model(settings, chooser, std::nullopt) {}
    // The scripted chooser answers at once, so the choice is complete when choose() returns.
    bool choose(const fs::path& folder) {
        chooser.answers.push_back(folder);
        auto task = model.choose();
        return task.isReady();
    }
    platform::UserDefaults defaults;
    AppSettings settings;
    ScriptedChooser chooser;
    RecordingsFolder model;
};

void reportChild(const ChildResult& result) {
    if (result.skipped) GTEST_SKIP() << result.text;
    EXPECT_EQ(result.text, "");
}

// A choice that cannot be used leaves everything as it was.
void expectFailedChoiceKeepsPrevious(Checks& checks, App& app, const fs::path& settingsFile, const fs::path& previous,
                                     const fs::path& refused) {
    checks.expect(app.choose(previous), "the first choice did not complete");
    checks.expect(app.model.state() == RecordingsFolder::State::available(previous / "Norvale"), "previous folder not in use");
    app.defaults.flush();
    const std::string settingsBefore = readFile(settingsFile);
    checks.expect(!settingsBefore.empty(), "no settings file after the first choice");

    checks.expect(app.choose(refused), "the second choice did not complete");
    checks.expect(app.model.choiceError() == RecordingsFolderError::couldNotCreate, "choiceError is not couldNotCreate");
    checks.expect(app.model.state() == RecordingsFolder::State::available(previous / "Norvale"), "previous folder replaced");
    checks.expect(currentRecordingsFolder() == previous / "Norvale", "currentRecordingsFolder replaced");
    app.defaults.flush();
    checks.expect(readFile(settingsFile) == settingsBefore, "settings file changed");
    checks.expect(!fs::exists(refused / "Norvale"), "a Norvale folder was made anyway");
}

}  // namespace

TEST(StorageFailureTest, AFolderTheUserMayNotWriteToIsRefusedAndNothingChanges) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    ::chmod(base.c_str(), 0755);
    const fs::path home = base / "home";
    const fs::path previous = home / "Previous";
    fs::create_directories(previous);
    fs::create_directories(home / ".config");
    for (const auto& p : {home, home / ".config", previous}) ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    // Root's folder, open for reading only to everyone else.
    const fs::path readOnly = base / "ReadOnly";
    fs::create_directory(readOnly);
    ::chmod(readOnly.c_str(), 0755);

    reportChild(runInChild([&] {
        Checks checks;
        if (!dropPrivileges(kNobody)) return std::string("could not drop privileges");
        const fs::path settingsFile = home / ".config" / "settings.json";
        App app(settingsFile);
        expectFailedChoiceKeepsPrevious(checks, app, settingsFile, previous, readOnly);
        // A session folder cannot be made there either, and the error says why.
        auto created = createSessionFolder(std::chrono::system_clock::now(), readOnly);
        checks.expect(!created && created.error().code == EACCES, "createSessionFolder did not fail with EACCES");
        return checks.failures();
    }));
}

TEST(StorageFailureTest, AFullDiskFailsCleanlyAndKeepsWhatIsThere) {
    QTemporaryDir dir;
    const fs::path base = dir.path().toStdString();
    const fs::path disk = base / "disk";
    const fs::path previous = base / "Previous";
    fs::create_directories(disk);
    fs::create_directories(previous);
    const fs::path settingsFile = base / "settings.json";

    reportChild(runInChild([&] {
        Checks checks;
        mountPrivateTmpfs(disk, "size=4m,nr_inodes=64,mode=0755");
        // What was there before the disk filled up.
        const fs::path chosen = disk / "Chosen";
        const fs::path recordings = disk / "Recordings" / "Norvale";
        const fs::path cache = disk / "cache";
        fs::create_directory(chosen);
        fs::create_directories(recordings / "Sessions");
        fs::create_directory(cache);
        auto existing = createSessionFolder(std::chrono::system_clock::now(), recordings);
        if (!existing) return std::string("could not make the first session");
        SessionManifest manifest;
        manifest.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        if (!manifest.write(*existing)) return std::string("could not write the first manifest");
        auto fillers = useUpInodes(disk);
        if (fillers.size() < 3) return std::string("the disk filled too early");

        App app(settingsFile);
        expectFailedChoiceKeepsPrevious(checks, app, settingsFile, previous, chosen);

        auto created = createSessionFolder(std::chrono::system_clock::now(), recordings);
        checks.expect(!created && created.error().code == ENOSPC, "createSessionFolder did not fail with ENOSPC");
        const auto sessions = loadSessions(recordings);
        checks.expect(sessions.size() == 1 && sessions[0].folder == *existing && sessions[0].manifest == manifest,
                      "the existing session changed");

        // A work folder fails with nothing half made, however far it got: with no inode free,
        // with one (the bundle folder fits) and with two (the root fits, its folder does not).
        for (int free = 0; free <= 2; ++free) {
            for (int i = 0; i < free; ++i) fs::remove(fillers[fillers.size() - 1 - i]);
            fillers.resize(fillers.size() - free);
            auto work = ExportWorkFolder::create(cache / "org.norvale.Norvale" / "Exports");
            const std::string row = " with " + std::to_string(free) + " inodes free";
            checks.expect(!work && work.error().code == ENOSPC, "the work folder did not fail with ENOSPC" + row);
            checks.expect(fs::is_empty(cache), "a work folder's parent was left behind" + row);
            auto more = useUpInodes(disk);
            fillers.insert(fillers.end(), more.begin(), more.end());
        }
        return checks.failures();
    }));
}
