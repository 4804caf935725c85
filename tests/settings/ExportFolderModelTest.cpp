// The "Save to" row's model on real folders: what it shows for no choice, a chosen folder and
// one that is gone, with and without a recordings folder; choices refused inside "Sessions",
// the recordings folder itself taken as the standard one, a cancelled chooser, and forgetting
// the choice.

#include "library/CurrentRecordingsFolder.h"
#include "library/FolderChooser.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "session/AppSettings.h"
#include "settings/ExportFolderModel.h"
#include "support/EventLoop.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <deque>

using namespace norvale;
using norvale::testing::pumpUntil;
namespace fs = std::filesystem;

namespace {

// Answers at once from a queue instead of opening a dialog, and keeps every request so that a test
// can check what the model asked for.
class ScriptedChooser final : public FolderChooser {
public:
    std::deque<std::optional<fs::path>> answers;   // empty: the user cancels
    std::vector<FolderChoiceRequest> requests;
    QCoro::Task<std::optional<fs::path>> chooseFolder(FolderChoiceRequest request) override {
        // Recorded before the answer is looked up, so a cancelled request is kept too.
        requests.push_back(request);
        std::optional<fs::path> answer;
        if (!answers.empty()) {
            answer = answers.front();
            // Each answer serves one request; once the queue is empty, further requests count as
            // cancelled.
            answers.pop_front();
        }
        co_return answer;
    }
};

class ExportFolderModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current recordings folder is shared by the whole process, so it is cleared before
        // and after each test. Otherwise one test's temporary folder would show up in the next.
        resetCurrentRecordingsFolderForTesting();
        base = fs::path(dir.path().toStdString());
        recordings = base / "Norvale";
        // "Take" gives the refusal test a real folder below "Sessions", not just "Sessions"
        // itself.
        fs::create_directories(recordings / "Sessions" / "Take");
        fs::create_directories(base / "Elsewhere");
        setCurrentRecordingsFolder(recordings);
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Runs one choice to its end. Passing no answer queues nothing, which the chooser reports as a
    // cancel.
    void choose(ExportFolderModel& model, std::optional<fs::path> answer) {
        if (answer) chooser.answers.push_back(*answer);
        // The task is held in a local while the event loop runs, so the choice has finished before
        // the caller looks at the model. A failed ASSERT here leaves only this helper, not the
        // test that called it.
        QCoro::Task<> choosing = model.choose(nullptr);
        ASSERT_TRUE(pumpUntil([&] { return choosing.isReady(); }));
    }

    QTemporaryDir dir;
    fs::path base, recordings;
    platform::UserDefaults defaults;
    // Built from defaults, which must therefore be declared first: members are initialised in the
    // order of their declaration.
    AppSettings settings{defaults};
    ScriptedChooser chooser;
};

TEST_F(ExportFolderModelTest, ShowsTheRememberedChoice) {
    struct Case {
        const char* name;
        std::optional<fs::path> chosen;        // remembered before the refresh
        bool chosenGone;                       // the chosen folder deleted since
        bool withRecordingsFolder;
        std::optional<fs::path> root;          // the model's own recordings folder
        std::optional<fs::path> url;
        bool isCustom;
    };
    // Nothing creates this folder; the model is expected to show its own root even so.
    const fs::path other = fs::path("/") / "other root";
    // With nothing remembered, the model's own root comes before the current recordings folder,
    // and with neither there is no folder to show. A chosen folder that is gone does not fall back
    // to the recordings folder: the url is empty, but the choice still counts as custom.
    const Case cases[] = {
        {"nothing chosen: the recordings folder", std::nullopt, false, true, std::nullopt, recordings, false},
        {"nothing chosen, a root of its own", std::nullopt, false, true, other, other, false},
        {"nothing chosen, no recordings folder yet", std::nullopt, false, false, std::nullopt, std::nullopt, false},
        {"a chosen folder", base / "Elsewhere", false, true, std::nullopt, base / "Elsewhere", true},
        {"a chosen folder that is gone", base / "Elsewhere", true, true, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the settings and the process-wide folder, so each one sets up its state
        // afresh.
        resetCurrentRecordingsFolderForTesting();
        if (c.withRecordingsFolder) setCurrentRecordingsFolder(recordings);
        fs::create_directories(base / "Elsewhere");
        // Storing an empty optional also wipes the choice left by the row before.
        settings.setExportFolderBookmark(c.chosen ? platform::PathBookmark::makeData(*c.chosen).value()
                                                  : std::optional<AppSettings::Bytes>());
        // Removed only after the bookmark was made, so the bookmark names a folder that did exist.
        // fs::remove deletes a directory only when it is empty, as this one is.
        if (c.chosenGone) fs::remove(*c.chosen);
        ExportFolderModel model(settings, chooser, c.root);
        model.refresh();
        EXPECT_EQ(model.url(), c.url);
        EXPECT_EQ(model.isCustom(), c.isCustom);
        EXPECT_EQ(settings.exportFolderBookmark().has_value(), c.chosen.has_value()) << "a gone folder stays remembered";
    }
}

TEST_F(ExportFolderModelTest, ChoosesRefusesAndForgets) {
    ExportFolderModel model(settings, chooser);
    model.refresh();
    int urlChanges = 0;
    // Connected after the first refresh, so the count covers only what the choices below cause.
    QObject::connect(&model, &ExportFolderModel::urlChanged, [&] { ++urlChanges; });

    // A cancel changes nothing; the chooser starts at the folder shown.
    choose(model, std::nullopt);
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].startingDirectory, recordings);
    EXPECT_EQ(chooser.requests[0].message, QStringLiteral("Choose where to save exported videos."));
    EXPECT_EQ(model.url(), recordings);
    EXPECT_EQ(urlChanges, 0);

    choose(model, base / "Elsewhere");
    EXPECT_EQ(model.url(), base / "Elsewhere");
    EXPECT_TRUE(model.isCustom());
    EXPECT_FALSE(model.choiceError());
    // Kept to compare byte for byte: a refusal must leave the stored bookmark alone, not just the
    // url on show.
    const AppSettings::Bytes stored = settings.exportFolderBookmark().value();

    // Inside "Sessions" (also by a detour through it): refused, the earlier choice kept.
    struct Refused {
        const char* name;
        fs::path url;
    };
    // "Sessions" itself counts as inside. The detour begins with the permitted "Elsewhere" but
    // resolves to the same "Sessions", so comparing the paths as written would let it through.
    const Refused refused[] = {
        {"Sessions", recordings / "Sessions"},
        {"inside Sessions", recordings / "Sessions" / "Take"},
        {"through a detour", base / "Elsewhere" / ".." / "Norvale" / "Sessions"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        choose(model, r.url);
        EXPECT_EQ(model.choiceError(), ExportFolderError::insideSessionsFolder);
        EXPECT_EQ(model.url(), base / "Elsewhere");
        EXPECT_EQ(settings.exportFolderBookmark(), stored);
    }

    // The recordings folder itself is the standard folder: nothing remembered, no error left.
    choose(model, recordings);
    // The last refusal left an error behind, and an accepted choice has to clear it.
    EXPECT_FALSE(model.choiceError());
    EXPECT_EQ(model.url(), recordings);
    EXPECT_FALSE(model.isCustom());
    EXPECT_FALSE(settings.exportFolderBookmark());

    // Sets up a remembered folder and an error at the same time, so that going back to the default
    // has both to clear.
    choose(model, base / "Elsewhere");
    choose(model, recordings / "Sessions");
    ASSERT_TRUE(model.choiceError());
    model.useDefaultFolder();
    EXPECT_FALSE(model.choiceError());
    EXPECT_EQ(model.url(), recordings);
    EXPECT_FALSE(model.isCustom());
    EXPECT_FALSE(settings.exportFolderBookmark());
}

}  // namespace
