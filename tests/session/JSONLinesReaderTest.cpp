/*
 * Checks reading files with one JSON record per line, using space events as the record type. Test
 * files are written into temporary folders and read in two ways: the direct reader returns the
 * records or an error naming the line, while the optional reader turns failure into an empty list
 * plus a log line. The central rule is that a broken last line is forgiven only when it has no
 * newline, as a write cut short would leave it.
 */
#include "session/JSONLinesReader.h"
#include "session/SpaceEvent.h"

#include "platform/core/Logger.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>

using namespace norvale;

namespace {

// Binary mode keeps the bytes as given on any platform. The stream is a temporary, so it is
// flushed and closed before the path is returned.
std::filesystem::path writeFile(const QTemporaryDir& dir, const char* name, const std::string& bytes) {
    const auto path = std::filesystem::path(dir.path().toStdString()) / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Wraps the direct reader as a callable, because readOptionalFile is handed the reader to use.
std::function<JSONLRead<SpaceEvent>(const std::filesystem::path&)> spaceReader() {
    return [](const std::filesystem::path& p) { return readJSONLines<SpaceEvent>(p); };
}

}  // namespace

TEST(JSONLinesReaderTest, ReadsRecordsAndToleratesOnlyATornLastLine) {
    const std::string a = "{\"onSpace\":true,\"t\":0}";
    // The key order differs from the first line and there is an unknown key; neither may disturb
    // reading.
    const std::string b = "{\"t\":12.4,\"onSpace\":false,\"extra\":[1]}";
    const std::vector<SpaceEvent> both = {{0, true}, {12.4, false}};
    struct Case { const char* name; std::string bytes; std::vector<SpaceEvent> records; int damagedLine; };
    // A damagedLine of 0 means success. Otherwise it is the line's number counted from 1, empty
    // lines included: a record, an empty line and a broken line give 3. One damaged line fails the
    // whole read, even with good records around it. An empty line is skipped, but one holding only
    // spaces is damaged.
    const Case cases[] = {
        {"empty file", "", {}, 0},
        {"only newlines", "\n\n\n", {}, 0},
        {"terminated lines", a + "\n" + b + "\n", both, 0},
        {"last line without newline", a + "\n" + b, both, 0},
        {"torn last line dropped", a + "\n" + b + "\n{\"t\":1", both, 0},
        {"empty lines skipped", "\n" + a + "\n\n" + b + "\n", both, 0},
        {"out of time order kept", b + "\n" + a + "\n", {{12.4, false}, {0, true}}, 0},
        {"damaged middle line", a + "\nnot json\n" + b + "\n", {}, 2},
        {"damaged last line with newline", a + "\n{\"t\":1\n", {}, 2},
        {"damaged line counted after an empty line", a + "\n\n{\"t\":1}\n" + b, {}, 3},
        {"blank line is damaged", "  \n" + a + "\n", {}, 1},
        {"missing onSpace", "{\"t\":1}\n" + a + "\n", {}, 1},
        {"onSpace as a string", "{\"t\":1,\"onSpace\":\"false\"}\n\n", {}, 1},
        {"t as a string", "{\"t\":\"1\",\"onSpace\":true}\n\n", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const auto path = writeFile(dir, "spaces.jsonl", c.bytes);
        auto read = readJSONLines<SpaceEvent>(path);
        if (c.damagedLine == 0) {
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, c.records);
        } else {
            ASSERT_FALSE(read);
            // The error can also be a file error, so the kind is checked before its line and path
            // are read.
            const auto* error = std::get_if<JSONLError>(&read.error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->line, c.damagedLine);
            EXPECT_EQ(error->url, path);
            EXPECT_EQ(description(read.error()),
                      "Line " + std::to_string(c.damagedLine) + " of spaces.jsonl couldn’t be read.");
        }
    }
}

TEST(JSONLinesReaderTest, OptionalFilesGiveNoRecordsWithOneLogLineForDamage) {
    QTemporaryDir dir;
    // Must exist before the reads below, so that it catches what they log.
    platform::LogCapture logs;

    const auto missing = std::filesystem::path(dir.path().toStdString()) / "spaces.jsonl";
    EXPECT_TRUE(readOptionalFile<SpaceEvent>(missing, spaceReader()).empty());
    EXPECT_TRUE(logs.messages().empty()) << "a missing file is not worth a log line";

    const auto damaged = writeFile(dir, "spaces.jsonl", "{\"onSpace\":true,\"t\":0}\nxx\n{\"onSpace\":true,\"t\":1}\n");
    EXPECT_TRUE(readOptionalFile<SpaceEvent>(damaged, spaceReader()).empty());
    EXPECT_EQ(logs.messages("render"),
              std::vector<std::string>{"Ignoring spaces.jsonl: Line 2 of spaces.jsonl couldn’t be read."});

    // A folder in the file's place cannot be read: the direct reader fails, the optional one
    // gives nothing and logs once.
    logs.clear();
    const auto folder = std::filesystem::path(dir.path().toStdString()) / "noise.jsonl";
    std::filesystem::create_directory(folder);
    auto direct = readJSONLines<SpaceEvent>(folder);
    ASSERT_FALSE(direct);
    EXPECT_TRUE(std::holds_alternative<platform::FileError>(direct.error()));
    EXPECT_TRUE(readOptionalFile<SpaceEvent>(folder, spaceReader()).empty());
    // Counting by the opening words leaves the file error's own wording open.
    EXPECT_EQ(logs.countContaining("Ignoring noise.jsonl: "), 1);

    const auto good = writeFile(dir, "ok.jsonl", "{\"onSpace\":false,\"t\":2}\n");
    EXPECT_EQ(readOptionalFile<SpaceEvent>(good, spaceReader()), (std::vector<SpaceEvent>{{2, false}}));
}
