// The recordings window's behaviour over a real library in a temporary recordings folder, with
// the shell's actions and the deletion of chosen sessions as stand-ins.

#include "library/RecordingsWindowModel.h"

#include "library/CurrentRecordingsFolder.h"
#include "platform/core/Json.h"
#include "platform/core/Logger.h"
#include "recording/support/RecordingFakes.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <set>

using namespace norvale;
namespace fs = std::filesystem;
using norvale::testing::await;
using norvale::testing::awaitVoid;
using norvale::testing::launch;
using norvale::testing::pumpUntil;
using IDs = RecordingsWindowModel::IDs;
using Report = SessionRetention::Report;

namespace {

// A deletion the test finishes by hand with the report it chooses.
struct ScriptedDeleter {
    // The two folder lists the model passed for one deletion. The held test that comes as the
    // third argument is not recorded.
    struct Call {
        std::vector<SessionFolder> chosen;
        std::vector<SessionFolder> inUse;
    };
    std::vector<Call> calls;
    // The continuation the model is waiting on, replaced by each new call. Until a test resumes it
    // with a report, the confirmation that led to it stays unfinished.
    std::optional<platform::Continuation<Report>> pending;

    // The returned function captures this object, so the deleter must outlive the model that holds
    // the function. The fixture sees to that by declaring the model after it.
    RecordingsWindowModel::Deleter deleter() {
        return [this](std::vector<SessionFolder> chosen, std::vector<SessionFolder> inUse, SessionRetention::HeldTest) {
            calls.push_back({chosen, inUse});
            pending.emplace();
            return *pending;
        };
    }
};

// Writes four takes to disk, lets a real library list them and puts the model on top. Members are
// destroyed in reverse order of declaration: the model goes first, then what it refers to, and the
// temporary folder last.
class RecordingsWindowModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::path(m_dir.path().toStdString());
        fs::create_directories(root / "Sessions");
        // "A" newest, "D" oldest; B has a title of its own, C was exported.
        add("A", "2026-03-04T10:00:00Z");
        add("B", "2026-03-03T10:00:00Z", std::string("Team call"));
        add("C", "2026-03-02T10:00:00Z", std::string("Demo"), true);
        add("D", "2026-03-01T10:00:00Z");
        // The library's test for a folder that a take is still recording into, answered by folder
        // name. It looks in the set at the moment it is asked, so a test can insert a name after
        // SetUp and have it count.
        library = std::make_unique<RecordingLibrary>(thumbnails, root, [this](const SessionFolder& f) {
            return held->count(f.url.filename().string()) > 0;
        });
        // The folders are written before this, so the reload finds all four. Lookups such as
        // title() rely on the list being filled.
        awaitVoid(library->reload());
        model = std::make_unique<RecordingsWindowModel>(*library, deleter.deleter());
        // Builds the list from the names at each call. A test can therefore change what is open
        // between asking for a deletion and confirming it.
        model->actions.sessionsInUse = [this] {
            std::vector<SessionFolder> folders;
            for (const std::string& name : inUse) folders.push_back(folder(name));
            return folders;
        };
    }
    // Thumbnail work may still be running or queued when a test body ends. Letting it drain keeps
    // it from reaching into the members and the temporary folder while they are destroyed.
    void TearDown() override {
        pumpUntil([this] { return thumbnails.gate().running() == 0 && thumbnails.gate().waiting() == 0; });
    }

    // Writes a take as the app would leave it: a folder with a manifest in it. The time must be
    // valid ISO 8601, since the parsed value is used unchecked, and it decides the take's place in
    // the list, newest first.
    void add(const std::string& name, const char* createdAt, std::optional<std::string> title = std::nullopt,
             bool exported = false) {
        SessionManifest m;
        m.createdAt = *platform::parseIso8601(createdAt);
        m.status = exported ? SessionManifest::Status::exported : SessionManifest::Status::finalised;
        m.title = std::move(title);
        m.duration = 4;
        if (exported) m.exportedFiles = {"Demo.mp4"};
        fs::create_directories(folder(name).url);
        ASSERT_TRUE(m.write(folder(name)));
    }
    SessionFolder folder(const std::string& name) const { return SessionFolder{root / "Sessions" / name}; }
    // The key is worked out from the path alone, so a name without a folder gives an identifier
    // too. The tests use "gone" in this way for a recording that the library doesn't list.
    std::string id(const std::string& name) const { return folderKey(folder(name)); }
    IDs ids(std::initializer_list<const char*> names) const {
        IDs set;
        for (const char* n : names) set.insert(id(n));
        return set;
    }
    // The title the library shows, which is a default beginning with "Recording " when the
    // manifest has none. The recording must be listed, as the result is dereferenced.
    QString title(const std::string& name) const { return library->recording(folder(name))->title; }
    // Reads the manifest from disk again, so it tells what was really written and not what the
    // library holds in memory.
    std::optional<std::string> storedTitle(const std::string& name) const {
        return SessionManifest::read(folder(name))->title;
    }

    QTemporaryDir m_dir;
    fs::path root;
    RecordingThumbnails thumbnails;
    std::shared_ptr<std::set<std::string>> held = std::make_shared<std::set<std::string>>();
    std::unique_ptr<RecordingLibrary> library;
    ScriptedDeleter deleter;
    std::set<std::string> inUse;
    std::unique_ptr<RecordingsWindowModel> model;
};

}  // namespace

// Identifiers that match no recording drop out first, then the open recordings are taken from the
// rest. If something is left, a confirmation names it and mentions the open ones; if everything
// left was open, an alert appears instead.
TEST_F(RecordingsWindowModelTest, RequestDeleteAsksForTheDeletableAndNamesTheOpenOnes) {
    struct Case {
        const char* name;
        std::vector<const char*> chosen;
        std::set<std::string> inUse;
        std::optional<QString> title;   // the confirmation's, or none
        QString message;
        std::vector<std::string> folders;
        std::optional<AppAlert> alert;
    };
    const QString undone = "This can’t be undone. Exported videos aren’t affected.";
    const std::vector<Case> cases = {
        {"nothing chosen", {}, {}, std::nullopt, {}, {}, std::nullopt},
        {"only unknown identifiers", {"gone"}, {}, std::nullopt, {}, {}, std::nullopt},
        {"one", {"B"}, {}, "Delete “Team call”?", undone, {"B"}, std::nullopt},
        {"one in use", {"B"}, {"B"}, std::nullopt, {}, {},
         AppAlert{"“Team call” is open in the editor.", QString("Close its window, then delete it.")}},
        {"all in use", {"A", "B"}, {"A", "B"}, std::nullopt, {}, {},
         AppAlert{"These recordings are open in the editor.", QString("Close their windows, then delete them.")}},
        {"three with one open", {"D", "B", "C"}, {"B"}, "Delete 2 recordings?",
         undone + " “Team call” is open in the editor, so it’s kept.", {"C", "D"}, std::nullopt},
        {"four with two open", {"A", "B", "C", "D", "gone"}, {"A", "C"}, "Delete 2 recordings?",
         undone + " 2 recordings open in the editor are kept.", {"B", "D"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away what the previous row left. Without this, the confirmation from "one" could
        // still be there when "one in use" expects none.
        model->setDeletion(std::nullopt);
        model->setAlert(std::nullopt);
        inUse = c.inUse;
        IDs chosen;
        for (const char* n : c.chosen) chosen.insert(id(n));
        model->requestDelete(chosen);
        EXPECT_EQ(model->alert(), c.alert);
        // Stops the test on a mismatch, because the lines below dereference the confirmation.
        ASSERT_EQ(model->deletion().has_value(), c.title.has_value());
        if (!c.title) continue;
        EXPECT_EQ(model->deletion()->title, *c.title);
        EXPECT_EQ(model->deletion()->message, c.message);
        // For "three with one open" the choice is D, B, C. B is open and drops out, and the rest
        // comes back as C, D because C is a day newer.
        std::vector<SessionFolder> folders;
        for (const std::string& n : c.folders) folders.push_back(folder(n));
        EXPECT_EQ(model->deletion()->folders, folders);   // list order, not the order chosen
    }
    // Asking for a deletion never starts one: after every row the deleter still hasn't been
    // called.
    EXPECT_TRUE(deleter.calls.empty());
}

// Each row runs one confirmation up to the point where the deleter is waiting, checks what it was
// given, then finishes it with a made-up report and checks the alert, the selection and the list.
TEST_F(RecordingsWindowModelTest, ConfirmDeleteReportsFailuresBeforeKeptFolders) {
    struct Case {
        const char* name;
        std::vector<const char*> deleted;
        std::vector<const char*> kept;
        bool failure;
        std::optional<AppAlert> alert;
    };
    const QString keptMessage = "A recording that’s open in the editor or being recorded can’t be deleted.";
    // The reason has no full stop, while the expected alert message ends in one, so the model adds
    // it.
    const SessionCleanupError failure{"Demo", "Permission denied"};
    const std::vector<Case> cases = {
        {"all deleted", {"C", "D"}, {}, false, std::nullopt},
        {"a failure and a kept folder", {}, {"D"}, true,
         AppAlert{description(failure), QStringLiteral("Permission denied.")}},
        {"one kept", {"C"}, {"D"}, false, AppAlert{"A recording was kept.", keptMessage}},
        {"two kept", {}, {"C", "D"}, false, AppAlert{"2 recordings were kept.", keptMessage}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted deleter removes nothing from disk, but a row's report takes its deleted
        // recordings off the library's list. Reloading brings back all four, which the count at
        // the end of the row depends on.
        awaitVoid(library->reload());
        model->setAlert(std::nullopt);
        inUse = {};
        // A is selected but not up for deletion, so it shows that the selection loses just the
        // deleted recordings and isn't cleared as a whole.
        model->setSelection(ids({"A", "C", "D"}));
        model->requestDelete(ids({"C", "D"}));
        ASSERT_TRUE(model->deletion());
        // Nothing was open when the deletion was requested. The deleter must still be told about
        // B, which proves that the model asks again on confirming.
        inUse = {"B"};   // opened while the confirmation showed
        auto confirming = launch(model->confirmDelete());
        // The confirmation is gone as soon as the deletion starts, before any report arrives. That
        // is what leaves the second call with nothing to confirm.
        EXPECT_FALSE(model->deletion());
        // A second confirmation while the first one deletes does nothing.
        auto second = launch(model->confirmDelete());
        // Finished without the event loop having run in between, and the count below shows that it
        // never reached the deleter.
        EXPECT_TRUE(second.isDone());
        ASSERT_EQ(deleter.calls.size(), 1u);
        EXPECT_EQ(deleter.calls.back().chosen, (std::vector<SessionFolder>{folder("C"), folder("D")}));
        EXPECT_EQ(deleter.calls.back().inUse, std::vector<SessionFolder>{folder("B")});

        Report report;
        for (const char* n : c.deleted) report.deleted.push_back(folder(n));
        for (const char* n : c.kept) report.kept.push_back(folder(n));
        if (c.failure) report.failures.push_back(failure);
        deleter.pending->resume(report);
        ASSERT_TRUE(pumpUntil([&] { return confirming.isDone(); }));
        // The next row again expects exactly one call, so this row's must go.
        deleter.calls.clear();

        EXPECT_EQ(model->alert(), c.alert);
        IDs expectedSelection = ids({"A", "C", "D"});
        // Recordings that were kept or failed stay both listed and selected. With C deleted and D
        // kept, the selection goes from A, C, D to A, D and three recordings remain.
        for (const char* n : c.deleted) {
            expectedSelection.erase(id(n));
            EXPECT_FALSE(library->recording(folder(n))) << n;
        }
        EXPECT_EQ(model->selection(), expectedSelection);
        EXPECT_EQ(library->recordings().size(), 4 - c.deleted.size());
    }
}

// Runs the model with its own deleter on three takes that end differently. B is open and is left
// out when the deletion is requested, C is held by a take and is kept during the deletion, and D
// is removed.
TEST_F(RecordingsWindowModelTest, DeletesChosenFoldersOnDiskByDefault) {
    setCurrentRecordingsFolder(root);   // only folders in the recordings folder in use go
    RecordingsWindowModel real(*library);
    real.actions.sessionsInUse = [this] { return std::vector<SessionFolder>{folder("B")}; };
    held->insert("C");   // a take holds it
    real.setSelection(ids({"B", "C", "D"}));
    real.requestDelete(ids({"B", "C", "D"}));
    ASSERT_TRUE(real.deletion());
    // C counts towards the two, as the request looks at what is open in the editor and not at what
    // a take holds.
    EXPECT_EQ(real.deletion()->title, "Delete 2 recordings?");
    awaitVoid(real.confirmDelete());
    EXPECT_FALSE(fs::exists(folder("D").url));
    EXPECT_TRUE(fs::exists(folder("B").url / "session.json"));
    EXPECT_TRUE(fs::exists(folder("C").url / "session.json"));
    EXPECT_EQ(real.selection(), ids({"B", "C"}));
    // The alert speaks of one recording, C. B had already been left out of the confirmation, so it
    // isn't counted as kept here.
    EXPECT_EQ(real.alert(), (AppAlert{"A recording was kept.",
                                      QString("A recording that’s open in the editor or being recorded can’t be deleted.")}));
    // The folder in use is shared by the whole process, and this one disappears with the fixture,
    // so a later test must not find it still set.
    resetCurrentRecordingsFolderForTesting();
}

TEST_F(RecordingsWindowModelTest, BeginRenameTakesExactlyOneListedRecording) {
    model->setSelection(ids({"A", "B"}));
    // Two recordings, an unknown one and none at all. A refused rename must not disturb the
    // selection either, whereas the accepted one below narrows it to the recording being renamed.
    for (const IDs& refused : {ids({"A", "B"}), ids({"gone"}), IDs{}}) {
        model->beginRename(refused);
        EXPECT_FALSE(model->renamingID());
        EXPECT_EQ(model->selection(), ids({"A", "B"}));
    }
    model->beginRename(ids({"B"}));
    EXPECT_EQ(model->renamingID(), id("B"));
    EXPECT_EQ(model->renameDraft(), "Team call");
    EXPECT_EQ(model->selection(), ids({"B"}));
    model->cancelRename();
    EXPECT_FALSE(model->renamingID());
    EXPECT_EQ(storedTitle("B"), "Team call");
}

// The rows build on one another and must keep their order: the first stores "Weekly sync", the
// second commits that same title without a change, and the third removes it.
TEST_F(RecordingsWindowModelTest, CommitRenameWritesOnceAndOnlyChanges) {
    struct Case {
        const char* name;
        const char* recording;
        std::optional<QString> draft;        // none: the title it shows
        std::optional<std::string> stored;   // the title in "session.json" afterwards
        bool tellsTheShell;
    };
    const std::vector<Case> cases = {
        {"a new title", "B", "  Weekly sync\n", std::string("Weekly sync"), true},
        {"the same title", "B", "Weekly sync", std::string("Weekly sync"), false},
        {"a blank draft removes the title", "B", " \t ", std::nullopt, true},
        {"a blank draft of a recording without a title", "A", "", std::nullopt, false},
        {"its default title left as it is", "D", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<SessionFolder, SessionManifest>> told;
        model->actions.didRename = [&](const SessionFolder& f, const SessionManifest& m) { told.push_back({f, m}); };
        model->beginRename(ids({c.recording}));
        // Without a draft of its own, the row commits the title on show. For D that is the default
        // one, which must not end up in the manifest as if the user had typed it.
        model->setRenameDraft(c.draft.value_or(title(c.recording)));
        // Return and then the focus leaving the field: both commit, one writes.
        auto first = launch(model->commitRename());
        auto second = launch(model->commitRename());
        // Renaming ends at once, before the event loop gets to run, so the field is closed even
        // while the write may still be under way.
        EXPECT_FALSE(model->renamingID());
        ASSERT_TRUE(pumpUntil([&] { return first.isDone() && second.isDone(); }));
        EXPECT_EQ(storedTitle(c.recording), c.stored);
        ASSERT_EQ(told.size(), c.tellsTheShell ? 1u : 0u);
        if (c.tellsTheShell) {
            EXPECT_EQ(told[0].first, folder(c.recording));
            EXPECT_EQ(told[0].second.title, c.stored);
        }
        // With no title in the manifest, the library falls back to the default one, also for B
        // after its own title was removed.
        if (!c.stored) {
            EXPECT_TRUE(title(c.recording).startsWith("Recording "));
        }
        EXPECT_FALSE(model->alert());
    }
}

TEST_F(RecordingsWindowModelTest, ARenameThatFailsIsLoggedAndShown) {
    held->insert("B");   // a take holds the folder: the library refuses to write
    platform::LogCapture log;
    bool told = false;
    model->actions.didRename = [&](const SessionFolder&, const SessionManifest&) { told = true; };
    model->beginRename(ids({"B"}));
    model->setRenameDraft("New");
    awaitVoid(model->commitRename());
    const QString reason = description(RecordingRenameError::beingRecorded());
    EXPECT_EQ(model->alert(), (AppAlert{"“Team call” couldn’t be renamed.", reason}));
    EXPECT_FALSE(told);
    EXPECT_EQ(storedTitle("B"), "Team call");
    // The log names the folder, B, while the alert names the title, “Team call”. Other records may
    // be captured too, so one match among them is enough.
    bool logged = false;
    for (const auto& r : log.records())
        logged |= r.category == "app" && r.level == platform::LogLevel::error &&
                  r.message == ("Couldn’t rename B: " + reason).toStdString();
    EXPECT_TRUE(logged);
}

TEST_F(RecordingsWindowModelTest, ExportAndRevealActOnListedRecordingsOnly) {
    std::vector<std::string> opened;
    // What the shell's action returns: whether the video could be opened. It is captured by
    // reference, so changing it alters the next call's answer.
    bool answer = false;
    model->actions.openExport = [&](const RecordingSummary& r) {
        opened.push_back(r.folder.url.filename().string());
        return answer;
    };
    std::vector<std::vector<SessionFolder>> revealed;
    model->actions.showInFinder = [&](const std::vector<SessionFolder>& f) { revealed.push_back(f); };

    EXPECT_TRUE(model->canOpenExport(ids({"C"})));
    // A was never exported, C with D is more than one recording, and "gone" isn't listed. None of
    // these reaches the shell or raises an alert.
    for (const IDs& refused : {ids({"A"}), ids({"C", "D"}), ids({"gone"})}) {
        EXPECT_FALSE(model->canOpenExport(refused));
        model->openExport(refused);
    }
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(model->alert());

    answer = true;
    model->openExport(ids({"C"}));
    EXPECT_FALSE(model->alert());
    answer = false;
    model->openExport(ids({"C"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"C", "C"}));
    EXPECT_EQ(model->alert(), (AppAlert{"The exported video can’t be found.",
                                        QString("It may have been moved, renamed or deleted, or its disk isn’t connected.")}));

    model->showInFinder(ids({"gone"}));
    model->showInFinder(ids({"D", "gone", "A"}));
    // The first call had nothing listed to show and doesn't reach the shell. The second loses
    // "gone" and comes in list order, A before D.
    EXPECT_EQ(revealed, (std::vector<std::vector<SessionFolder>>{{folder("A"), folder("D")}}));
}

TEST_F(RecordingsWindowModelTest, TheSearchHidesSelectedRecordingsFromTheCommands) {
    model->setSelection(ids({"B", "D"}));
    EXPECT_EQ(model->visibleSelection(), ids({"B", "D"}));
    // The match ignores case: "team" finds “Team call”. D has a default title without that word,
    // so it drops out of the visible selection.
    model->setSearchText("team");
    EXPECT_EQ(model->visibleSelection(), ids({"B"}));
    // The current time is passed in, fixed here at noon on the day of A, so the result doesn't
    // depend on when the test runs.
    ASSERT_EQ(model->sections(*platform::parseIso8601("2026-03-04T12:00:00Z")).size(), 1u);
    model->setSearchText("nothing like it");
    EXPECT_TRUE(model->visibleSelection().empty());
    EXPECT_TRUE(model->sections(*platform::parseIso8601("2026-03-04T12:00:00Z")).empty());
    EXPECT_EQ(model->selection(), ids({"B", "D"}));   // the selection itself stays
}

// Setting a value equal to the present one emits nothing. For alerts the title and the message
// both count: "T", "T" again and then "T" with "m" make two changes.
TEST_F(RecordingsWindowModelTest, ObserversHearOnlyRealChanges) {
    int selectionChanges = 0, alertChanges = 0, searchChanges = 0;
    QObject::connect(model.get(), &RecordingsWindowModel::selectionChanged, [&] { ++selectionChanges; });
    QObject::connect(model.get(), &RecordingsWindowModel::alertChanged, [&] { ++alertChanges; });
    QObject::connect(model.get(), &RecordingsWindowModel::searchTextChanged, [&] { ++searchChanges; });
    model->setSelection(ids({"A"}));
    model->setSelection(ids({"A"}));
    model->setAlert(AppAlert{"T", std::nullopt});
    model->setAlert(AppAlert{"T", std::nullopt});
    model->setAlert(AppAlert{"T", QString("m")});
    model->setSearchText("x");
    model->setSearchText("x");
    EXPECT_EQ(selectionChanges, 1);
    EXPECT_EQ(alertChanges, 2);
    EXPECT_EQ(searchChanges, 1);
}
