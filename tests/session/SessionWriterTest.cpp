/*
 * Checks that edits, camera layouts and manifest changes are saved in call order on the writer's
 * own queue, and that a completion reports each outcome once. Callers hand over work and return at
 * once, so the tests pass completions from a helper and block on it before they look at the files.
 * Queued work must outlive both the writer object and, in the last test, the process that queued
 * it. Manifest updates read, change and write the file, so they have to exclude title changes made
 * from other threads.
 */
#include "session/SessionWriter.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "session/ManifestLock.h"
#include "session/SessionTitle.h"
#include "support/TestChild.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace norvale;

namespace {

class SessionWriterTest : public ::testing::Test {
protected:
    // Done here and not in a constructor because a fatal assertion returns from its function,
    // which a constructor does not allow.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        folder.url = m_dir.path().toStdString();
    }

    void writeManifest(SessionManifest manifest = {}) {
        // Overrides whatever status the caller set, so that tests can recognise a later status as
        // the result of an update.
        manifest.status = SessionManifest::Status::finalised;
        ASSERT_TRUE(manifest.write(folder));
    }

    QTemporaryDir m_dir;
    SessionFolder folder;
};

// Turns a completion into something a test can block on. The completion keeps a pointer to this
// object, so the object must outlive the queued work.
struct Waiter {
    std::promise<std::optional<SessionFileError>> promise;
    std::atomic<int> calls{0};
    // While this is null the queue is not checked, as in the tests that let the writer go before
    // its work is done.
    platform::SerialQueue* expectedQueue = nullptr;
    std::atomic<bool> onQueue{true};

    SessionWriter::Completion completion() {
        return [this](const std::optional<SessionFileError>& error) {
            if (expectedQueue && !expectedQueue->isCurrent()) onQueue = false;
            // Only the first call sets the promise, because a second set_value would throw on the
            // writer's queue. Further calls are still counted, and tests compare the count with 1.
            if (calls++ == 0) promise.set_value(error);
        };
    }
    // Blocks until the completion has run. It can be called once per object, since a promise hands
    // out its future a single time.
    std::optional<SessionFileError> get() { return promise.get_future().get(); }
};

BubbleEdits someBubbleEdits() {
    return BubbleEdits{{{0, BubblePlacement{{0.1, 0.8}, 0.24, {}}}, {1, BubblePlacement{{0.1, 0.8}, 0.24, {}}},
                        {1.5, BubblePlacement{{0.7, 0.3}, 0.3, {}}}}};
}

}  // namespace

TEST_F(SessionWriterTest, RunsSavesInCallOrderOnItsQueue) {
    writeManifest();
    SessionWriter writer(folder);
    EXPECT_EQ(writer.queue().label(), "org.norvale.Norvale.editor.writer");

    std::vector<std::string> order;   // touched only on the writer's queue
    // Both flags start with the value that fails the test, so a change function that never ran
    // cannot pass unnoticed.
    bool editsOnDiskInChange = false;
    bool bubbleEditsOnDiskInChange = true;
    Waiter edits, manifest, bubble;
    for (Waiter* w : {&edits, &manifest, &bubble}) w->expectedQueue = &writer.queue();

    EditDecisionList list(platform::MediaTime(30, 1));
    // The name is recorded before the waiter is released, so the entry is there by the time the
    // test wakes up. The waiter's completion is copied into the lambda, which runs after this
    // statement has ended.
    writer.save(list, [&, c = edits.completion()](const auto& e) { order.push_back("edits"); c(e); });
    writer.updateManifest(
        [&](SessionManifest& m) {
            // Decoding asks for more than existence: the edits must be completely on disk. A
            // missing file becomes empty text, which does not decode.
            editsOnDiskInChange = EditDecisionList::decode(platform::readWholeFile(folder.editsURL()).valueOr("")).hasValue();
            bubbleEditsOnDiskInChange = std::filesystem::exists(folder.bubbleEditsURL());
            m.status = SessionManifest::Status::edited;
        },
        [&, c = manifest.completion()](const auto& e) { order.push_back("manifest"); c(e); });
    writer.save(std::optional(someBubbleEdits()), [&, c = bubble.completion()](const auto& e) { order.push_back("bubble"); c(e); });

    EXPECT_EQ(edits.get(), std::nullopt);
    EXPECT_EQ(manifest.get(), std::nullopt);
    EXPECT_EQ(bubble.get(), std::nullopt);
    // The waits return while the last completion may still be running. Draining lets the queue
    // finish, so the order and the call counts read below are final.
    writer.queue().drain();
    EXPECT_EQ(order, (std::vector<std::string>{"edits", "manifest", "bubble"}));
    EXPECT_TRUE(editsOnDiskInChange) << "the change saw the edits saved before it";
    EXPECT_FALSE(bubbleEditsOnDiskInChange) << "and not the bubble edits saved after it";
    for (Waiter* w : {&edits, &manifest, &bubble}) {
        EXPECT_EQ(w->calls.load(), 1);
        EXPECT_TRUE(w->onQueue.load());
    }
    EXPECT_EQ(SessionManifest::read(folder)->status, SessionManifest::Status::edited);
    auto saved = BubbleEdits::fromJson(platform::Json::parse(*platform::readWholeFile(folder.bubbleEditsURL())));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, someBubbleEdits());
}

TEST_F(SessionWriterTest, ReportsEachFailureOnceAndLeavesFilesAlone) {
    struct Case {
        const char* name;
        // Receives the folder by reference because some rows point it somewhere else, and the
        // writer and the final check then use the new place.
        std::function<void(SessionFolder&)> prepare;
        std::function<void(SessionWriter&, SessionWriter::Completion)> act;
        bool fails;
        const char* logPrefix;   // of the one log line, or null
        std::function<void(SessionFolder&)> check;
    };
    // This parses as JSON but lacks required keys such as createdAt, so the update cannot read it
    // and must not replace it with a fresh manifest.
    const std::string undecodable = "{\"version\": 1, \"status\": \"finalised\"}\n";
    // Saving no bubble edits means removing their file. If there is none, that is a success
    // without a log line. If a directory or a FIFO stands at that path, it is a failure and the
    // thing found there stays.
    const Case cases[] = {
        {"manifest missing: no file created", [](SessionFolder&) {},
         [](SessionWriter& w, auto c) { w.updateManifest([](SessionManifest& m) { m.title = "x"; }, c); }, true,
         "Couldn’t save the session manifest: ",
         [](SessionFolder& t) { EXPECT_FALSE(std::filesystem::exists(t.manifestURL())); }},
        {"manifest undecodable: byte-identical",
         [&](SessionFolder& t) { std::ofstream(t.manifestURL(), std::ios::binary) << undecodable; },
         [](SessionWriter& w, auto c) { w.updateManifest([](SessionManifest& m) { m.title = "x"; }, c); }, true,
         "Couldn’t save the session manifest: ",
         [&](SessionFolder& t) { EXPECT_EQ(*platform::readWholeFile(t.manifestURL()), undecodable); }},
        {"no bubble edits, no file: nothing happens", [](SessionFolder&) {},
         [](SessionWriter& w, auto c) { w.save(std::optional<BubbleEdits>(), c); }, false, nullptr,
         [](SessionFolder& t) { EXPECT_TRUE(std::filesystem::is_empty(t.url)); }},
        {"no bubble edits removes the file",
         [](SessionFolder& t) { ASSERT_TRUE(saveBubbleEdits(t, someBubbleEdits())); },
         [](SessionWriter& w, auto c) { w.save(std::optional<BubbleEdits>(), c); }, false, nullptr,
         [](SessionFolder& t) { EXPECT_FALSE(std::filesystem::exists(t.bubbleEditsURL())); }},
        {"bubble edits into a folder that cannot hold them",
         [](SessionFolder& t) {
             // A regular file used as the folder makes the write fail for any user, whereas
             // permission bits would not stop root.
             std::ofstream(t.url / "plain") << "x";
             t.url = t.url / "plain";
         },
         [](SessionWriter& w, auto c) { w.save(std::optional(someBubbleEdits()), c); }, true,
         "Couldn’t save the camera layout: ", [](SessionFolder&) {}},
        {"removing bubble edits where a folder stands",
         [](SessionFolder& t) { std::filesystem::create_directories(t.bubbleEditsURL() / "inner"); },
         [](SessionWriter& w, auto c) { w.save(std::optional<BubbleEdits>(), c); }, true,
         "Couldn’t save the camera layout: ",
         [](SessionFolder& t) { EXPECT_TRUE(std::filesystem::exists(t.bubbleEditsURL())); }},
        {"removing bubble edits where a FIFO stands",
         [](SessionFolder& t) { ASSERT_EQ(::mkfifo(t.bubbleEditsURL().c_str(), 0644), 0); },
         [](SessionWriter& w, auto c) { w.save(std::optional<BubbleEdits>(), c); }, true,
         "Couldn’t save the camera layout: ",
         [](SessionFolder& t) { EXPECT_TRUE(std::filesystem::is_fifo(t.bubbleEditsURL())); }},
        {"edits into a folder that cannot hold them",
         [](SessionFolder& t) {
             std::ofstream(t.url / "plain") << "x";
             t.url = t.url / "plain";
         },
         [](SessionWriter& w, auto c) { w.save(EditDecisionList(), c); }, true, "Couldn’t save edits: ", [](SessionFolder&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        folder.url = dir.path().toStdString();
        c.prepare(folder);
        // Starts after the preparation, so messages from setting up the row are not counted.
        platform::LogCapture logs;
        Waiter waiter;
        {
            // The inner block releases the writer before the result is awaited. The waiter and the
            // log capture are declared outside it because the work may finish later.
            SessionWriter writer(folder);
            c.act(writer, waiter.completion());
        }
        const auto error = waiter.get();
        EXPECT_EQ(error.has_value(), c.fails);
        const auto lines = logs.messages("editor");
        if (c.logPrefix) {
            ASSERT_EQ(lines.size(), 1u);
            // The log line and the completion must tell of the same error, so the expected text is
            // built from the error that the completion received.
            EXPECT_EQ(lines[0], c.logPrefix + description(*error));
        } else {
            EXPECT_TRUE(lines.empty());
        }
        c.check(folder);
        EXPECT_EQ(waiter.calls.load(), 1);
    }
}

TEST_F(SessionWriterTest, QueuedWorkSurvivesTheWritersRelease) {
    writeManifest();
    Waiter edits, manifest;
    {
        // Leaves scope with two jobs possibly still queued. Neither may be dropped, and both
        // completions must still come.
        SessionWriter writer(folder);
        writer.save(EditDecisionList(platform::MediaTime(5, 1)), edits.completion());
        writer.updateManifest([](SessionManifest& m) { m.exportedFiles.push_back("take.mp4"); }, manifest.completion());
    }
    EXPECT_EQ(edits.get(), std::nullopt);
    EXPECT_EQ(manifest.get(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(folder.editsURL()));
    EXPECT_EQ(SessionManifest::read(folder)->exportedFiles, std::vector<std::string>{"take.mp4"});
}

// The update and the title change both read the whole manifest and write it back. Without a common
// lock, one could read before the other wrote and then overwrite its change.
TEST_F(SessionWriterTest, UpdatesRacingATitleChangeKeepBothChanges) {
    writeManifest();
    SessionWriter writer(folder);
    auto changeTitle = [this](const std::string& title) { ASSERT_TRUE(changeSessionTitle(folder, title)); };
    // The race depends on timing, so one round would show little; many rounds make an overlap
    // likely.
    for (int round = 0; round < 200; ++round) {
        Waiter done;
        const std::string file = "export-" + std::to_string(round) + ".mp4";
        // The change refers to a local string, which is fine because the completion is awaited
        // before the round ends.
        writer.updateManifest([&](SessionManifest& m) { m.exportedFiles.push_back(file); }, done.completion());
        std::thread library([&] { changeTitle("Take " + std::to_string(round)); });
        EXPECT_EQ(done.get(), std::nullopt);
        library.join();
        const auto m = SessionManifest::read(folder);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->title, "Take " + std::to_string(round)) << "round " << round;
        // Exports add up over the rounds: after round 0 there is one file and after round 199
        // there are 200. An update lost in an earlier round would therefore still show.
        ASSERT_EQ(m->exportedFiles.size(), static_cast<size_t>(round + 1)) << "round " << round;
        ASSERT_EQ(m->exportedFiles.back(), file);
    }
}

TEST_F(SessionWriterTest, TitleChangeRewritesOnlyTheTitleAndLeavesUnreadableManifestsAlone) {
    SessionManifest original;
    original.exportedFiles = {"take.mp4"};
    writeManifest(original);
    const auto changed = changeSessionTitle(folder, "Quarterly demo");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "Quarterly demo");
    const auto onDisk = SessionManifest::read(folder);
    ASSERT_TRUE(onDisk);
    // The manifest that is returned must be the one that was stored, so callers can use it without
    // reading the file again.
    EXPECT_EQ(*onDisk, *changed);
    EXPECT_EQ(onDisk->exportedFiles, std::vector<std::string>{"take.mp4"});
    EXPECT_EQ(onDisk->status, SessionManifest::Status::finalised);

    struct Case {
        const char* name;
        std::optional<std::string> contents;   // none: no "session.json"
    };
    // The second text lacks its closing brace, so it is not valid JSON. Both rows must fail
    // without creating or changing a file.
    for (const Case& c : {Case{"no manifest", std::nullopt}, Case{"a manifest that does not decode", "{\"status\": 7"}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir other;
        const SessionFolder otherFolder{other.path().toStdString()};
        if (c.contents) std::ofstream(otherFolder.manifestURL()) << *c.contents;
        EXPECT_FALSE(changeSessionTitle(otherFolder, "Anything"));
        if (c.contents) {
            EXPECT_EQ(*platform::readWholeFile(otherFolder.manifestURL()), *c.contents);
        } else {
            EXPECT_FALSE(std::filesystem::exists(otherFolder.manifestURL()));
        }
    }
    // The lock is free again after every outcome.
    EXPECT_TRUE(manifestLock().try_lock());
    // The try_lock above took the lock, so it has to be given back for other users in this
    // process.
    manifestLock().unlock();
}

// Passes the folder from the parent test to the child process. When it is unset, the child's test
// was started in an ordinary run and skips itself.
constexpr const char* kExitingFolderVariable = "NORVALE_TEST_EXITING_WRITER_FOLDER";

// Run by the test below as a process of its own: releases a writer with a save queued behind
// slow work and exits at once.
// test-child: SessionWriterExitTest.ExitingProcess
TEST(SessionWriterExitTest, ExitingProcess) {
    const char* folderPath = std::getenv(kExitingFolderVariable);
    if (!folderPath) GTEST_SKIP() << "runs only as the process of AProcessThatExitsRightAfterReleasingAWriterStillSavesItsWork";
    {
        SessionWriter writer(SessionFolder{folderPath});
        // The sleep holds up the writer's queue, so the save behind it is still waiting when the
        // process reaches its exit.
        writer.updateManifest([](SessionManifest&) { std::this_thread::sleep_for(std::chrono::seconds(2)); },
                              [](const std::optional<SessionFileError>&) {});
        writer.save(EditDecisionList(platform::MediaTime(5, 1)), [](const std::optional<SessionFileError>&) {});
    }
    // Ends the process from inside the test. Unlike _exit, std::exit still runs exit handlers and
    // the destructors of static objects.
    std::exit(0);
}

TEST_F(SessionWriterTest, AProcessThatExitsRightAfterReleasingAWriterStillSavesItsWork) {
    // The child's update needs a manifest it can read; without one it fails, as the table of
    // failures shows.
    writeManifest();
    const pid_t child = norvale::testing::spawnTestChild("SessionWriterExitTest.ExitingProcess",
                                                {std::string(kExitingFolderVariable) + "=" + folder.url.string()});
    ASSERT_NE(child, -1);
    int status = 0;
    // Waits until the child is gone, so the file check below sees the final state and not work in
    // progress.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended normally, so that is tested first. A
    // child killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(folder.editsURL())) << "the save queued before the exit was lost";
}
