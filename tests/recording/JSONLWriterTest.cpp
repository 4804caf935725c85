/*
 * Checks that a JSON Lines writer keeps its file readable through torn endings, parallel appends,
 * closing and values it can't encode. Appends go through the writer's own queue, and closing waits
 * for those already queued, so each test closes the writer before it reads the file. The
 * comparisons are made on raw bytes, and where a whole file must parse, on the decoded lines too.
 */
#include "recording/JSONLWriter.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Logger.h"
#include "session/JSONLinesReader.h"
#include "session/SpaceEvent.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace norvale;
using platform::Json;

namespace {

std::filesystem::path makePath(const QTemporaryDir& dir, const char* name) {
    return std::filesystem::path(dir.path().toStdString()) / name;
}

void writeRaw(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on file before the writer opens it. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fallback text keeps a missing file from looking like an empty one.
std::string readRaw(const std::filesystem::path& path) { return platform::readWholeFile(path).valueOr("<unreadable>"); }

}  // namespace

TEST(JSONLWriterTest, ReopeningCutsATornLastLineAndContinues) {
    struct Case { const char* name; const char* before; const char* after; };
    // Whatever follows the last line end counts as torn, even if little is missing: {"t":2 is cut,
    // while a blank line ends properly and stays. A null entry means there is no file, which is a
    // different case from an empty one.
    const Case cases[] = {
        {"missing file is created", nullptr, "{\"t\":9}\n"},
        {"empty file stays empty", "", "{\"t\":9}\n"},
        {"complete last line is kept", "{\"t\":1}\n", "{\"t\":1}\n{\"t\":9}\n"},
        {"torn last line is cut", "{\"t\":1}\n{\"t\":2", "{\"t\":1}\n{\"t\":9}\n"},
        {"only a torn line: emptied", "{\"t\":1", "{\"t\":9}\n"},
        {"blank line kept as written", "{\"t\":1}\n\n", "{\"t\":1}\n\n{\"t\":9}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto path = makePath(dir, "noise.jsonl");
        if (c.before) writeRaw(path, c.before);
        auto writer = JSONLWriter::open(path);
        ASSERT_TRUE(writer);
        (*writer)->append(Json{{"t", 9}});
        (*writer)->closeSynchronously();
        EXPECT_EQ(readRaw(path), c.after);
        // What was written reads back whole.
        EXPECT_TRUE(readJSONLines<Json>(path, [](const Json& v, const std::string&) {
                        return platform::Decoded<Json>(v);
                    }));
    }
}

TEST(JSONLWriterTest, WritesSortedCompactLinesInCallOrderOnItsOwnQueue) {
    QTemporaryDir dir;
    const auto path = makePath(dir, "spaces.jsonl");
    auto opened = JSONLWriter::open(path);
    ASSERT_TRUE(opened);
    std::shared_ptr<JSONLWriter> writer = *opened;
    EXPECT_EQ(writer->queue().label(), "org.norvale.Norvale.jsonl.spaces.jsonl");

    writer->append(SpaceEvent{12.4, false}.toJson());
    writer->append(Json{{"zeta", "a/b"}, {"alpha", Json{{"y", 1.5}, {"b", true}}}});
    // Appends from several threads keep each thread's order and never interleave bytes.
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        // The thread number is captured by value, since the loop changes it while earlier threads
        // are still running.
        threads.emplace_back([&, k] {
            for (int i = 0; i < 50; ++i) writer->append(Json{{"k", k}, {"i", i}});
        });
    }
    for (auto& t : threads) t.join();
    // Comes after the joins because appends made after a close are lost.
    writer->closeSynchronously();

    const std::string text = readRaw(path);
    // Picks out the first two lines by finding the second line end. Keys come out sorted at both
    // levels whatever order they were given in, and the slash is not escaped.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1),
              "{\"onSpace\":false,\"t\":12.4}\n{\"alpha\":{\"b\":true,\"y\":1.5},\"zeta\":\"a/b\"}\n");
    auto lines = readJSONLines<Json>(path, [](const Json& v, const std::string&) { return platform::Decoded<Json>(v); });
    ASSERT_TRUE(lines);
    // Two single lines plus 4 × 50 from the threads.
    ASSERT_EQ(lines->size(), 202u);
    int next[4] = {0, 0, 0, 0};
    for (size_t i = 2; i < lines->size(); ++i) {
        const int k = (*lines)[i]["k"].get<int>();
        // Lines of different threads may mix, so each thread has its own counter, and a lost or
        // swapped line shows up as a wrong number.
        EXPECT_EQ((*lines)[i]["i"].get<int>(), next[k]++);
    }
    EXPECT_EQ(text.back(), '\n');
}

TEST(JSONLWriterTest, CloseRunsAfterQueuedAppendsAndLaterAppendsWriteNothing) {
    QTemporaryDir dir;
    const auto path = makePath(dir, "bubble.jsonl");
    auto writer = JSONLWriter::open(path);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 100; ++i) (*writer)->append(Json{{"i", i}});
    (*writer)->closeSynchronously();
    (*writer)->append(Json{{"i", 100}});
    (*writer)->closeSynchronously();   // a second close does nothing
    (*writer)->queue().drain();
    auto lines = readJSONLines<Json>(path, [](const Json& v, const std::string&) { return platform::Decoded<Json>(v); });
    ASSERT_TRUE(lines);
    // Only the lines numbered 0 to 99 are there, as the one numbered 100 came after the close.
    EXPECT_EQ(lines->size(), 100u);
}

TEST(JSONLWriterTest, ReportsFailuresToOpenAndToEncode) {
    QTemporaryDir dir;
    const auto file = makePath(dir, "plain");
    writeRaw(file, "x");
    // A path below a regular file cannot be created, even by root.
    auto failed = JSONLWriter::open(file / "spaces.jsonl");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOTDIR);

    // Has to exist before the failing append, or its message would go uncounted.
    platform::LogCapture logs;
    const auto path = makePath(dir, "noise.jsonl");
    auto writer = JSONLWriter::open(path);
    ASSERT_TRUE(writer);
    (*writer)->append(Json{{"t", std::nan("")}});
    (*writer)->append(Json{{"t", 1}});
    (*writer)->closeSynchronously();
    // JSON has no way to write NaN, so that line is refused and logged, and the count of 1 shows
    // that the good line after it raised no message.
    EXPECT_EQ(logs.countContaining("Couldn't append a JSONL line: "), 1);
    EXPECT_EQ(readRaw(path), "{\"t\":1}\n") << "a line that cannot be encoded is lost, later ones are written";
}
