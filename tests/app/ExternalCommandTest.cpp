// URLs of the application's scheme as commands.

#include "app/ExternalCommand.h"

#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace norvale;

// Runs tables of URLs through externalCommand, externalCommands and launchMessage and compares the
// commands, log records and outgoing URLs with what each row expects. The single-URL test settles
// which spellings count as a command; the list and launch tests then mix accepted and rejected
// entries to show what is kept, dropped and logged. The scheme is passed in by the caller, and the
// list and launch calls also take none. A LogCapture is created before each call whose records are
// counted.
TEST(ExternalCommandTest, UrlsCarryCommandsOnlyInTheirExactForm) {
    const QString scheme = QStringLiteral("norvale");
    struct Case {
        const char* name;
        const char* url;
        std::optional<ExternalCommand> command;
    };
    const Case cases[] = {
        {"plain record", "norvale://record", ExternalCommand::record},
        {"each command: stop", "norvale://stop", ExternalCommand::stop},
        {"each command: pause", "norvale://pause", ExternalCommand::pause},
        {"each command: recordings", "norvale://recordings", ExternalCommand::recordings},
        {"capital scheme and host", "NORVALE://RECORD", ExternalCommand::record},
        {"mixed case", "Norvale://Pause", ExternalCommand::pause},
        {"empty path", "norvale://stop", ExternalCommand::stop},
        {"one slash", "norvale://stop/", ExternalCommand::stop},
        {"three slashes", "norvale://stop///", ExternalCommand::stop},
        {"query and fragment are not read", "norvale://record?x=1#top", ExternalCommand::record},
        {"a path with more than slashes", "norvale://record/x", std::nullopt},
        {"encoded slashes are slashes", "norvale://stop/%2F", ExternalCommand::stop},
        {"encoded letter in the path", "norvale://stop/%78", std::nullopt},
        {"percent-encoded host", "norvale://%72ecord", ExternalCommand::record},
        {"unknown host", "norvale://delete", std::nullopt},
        {"no host", "norvale:record", std::nullopt},
        {"empty host", "norvale:///record", std::nullopt},
        {"another scheme", "https://record", std::nullopt},
        {"a scheme that only starts alike", "norvalex://record", std::nullopt},
        {"no scheme", "record", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two empty optionals compare equal, so the refused rows need no branch of their own.
        EXPECT_EQ(externalCommand(QUrl(QString::fromUtf8(c.url)), scheme), c.command);
    }
}

TEST(ExternalCommandTest, ListsKeepTheirOrderAndLogWhatTheyDrop) {
    platform::LogCapture logs;
    // The foreign URL stands between the two commands, so the expected result shows both that
    // order is kept and that a refused entry does not end the walk through the list.
    const QList<QUrl> urls = {QUrl(QStringLiteral("norvale://pause")), QUrl(QStringLiteral("https://example.org/x")),
                              QUrl(QStringLiteral("norvale://record"))};
    EXPECT_EQ(externalCommands(urls, QStringLiteral("norvale")),
              (std::vector<ExternalCommand>{ExternalCommand::pause, ExternalCommand::record}));
    EXPECT_EQ(logs.countContaining("Ignored a URL with no command: "), 1);
    // The count depends on the logging mode: the dropped URL's host is in the log only while debug
    // logging is on.
    EXPECT_EQ(logs.countContaining("example.org"), platform::isDebugLogging() ? 1 : 0) << "the URL is private";

    // Without a scheme nothing is a command and nothing is logged.
    logs.clear();
    // These are the same URLs that gave two commands above, so the missing scheme alone empties
    // the result. The capture was cleared first because it still held the record of the dropped
    // URL.
    EXPECT_TRUE(externalCommands(urls, std::nullopt).empty());
    EXPECT_TRUE(logs.records().empty());
}

TEST(ExternalCommandTest, TheSchemeIsTheEmbeddedOne) {
    EXPECT_EQ(externalCommandScheme(), QStringLiteral("norvale"));
    EXPECT_EQ(toText(ExternalCommand::recordings), "recordings");
}

// A launch hands over only URLs with a command; arguments without any send nothing at all, so
// only a launch with no arguments reopens the running copy.
TEST(ExternalCommandTest, ALaunchSendsOnlyCommandsAndReopensOnlyWithoutArguments) {
    const QString scheme = QStringLiteral("norvale");
    // 17 characters plus 102,400 make 102,417. Scheme and host are right and a short query is
    // accepted in the first test, so length is what gets this one refused.
    const QString huge = QStringLiteral("norvale://record?") + QString(100 * 1024, QLatin1Char('x'));
    using Urls = std::vector<QString>;
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<Urls> sent;   // none: nothing is sent and nothing runs
    };
    const Case cases[] = {
        {"no arguments: the reopen", {}, Urls{}},
        {"one command", {"norvale://record"}, Urls{"norvale://record"}},
        {"a percent-encoded host is its command", {"norvale://%72ecordings"}, Urls{"norvale://recordings"}},
        {"commands in order, the others dropped", {"norvale://pause", "--verbose", "norvale://stop"},
         Urls{"norvale://pause", "norvale://stop"}},
        {"a URL of 100 KB", {huge}, std::nullopt},
        {"a URL with a space", {"norvale://rec ord"}, std::nullopt},
        {"an unknown command", {"norvale://delete"}, std::nullopt},
        {"another scheme", {"https://example.org/"}, std::nullopt},
        {"not a URL", {"--help"}, std::nullopt},
        {"an empty argument", {""}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture logs;
        const auto message = launchMessage(c.arguments, scheme);
        // This has to stop the row on a mismatch, because *c.sent below would otherwise read an
        // empty optional.
        ASSERT_EQ(message.has_value(), c.sent.has_value());
        if (message) {
            EXPECT_EQ(message->urls, *c.sent);
        }
        // The record is about the launch as a whole: "--verbose" dropped beside two commands logs
        // none, and neither does a launch without arguments.
        EXPECT_EQ(logs.countContaining("No command in the launch arguments"), c.sent ? 0 : 1);
    }
    // Without a scheme no argument is a command.
    EXPECT_EQ(launchMessage({"norvale://record"}, std::nullopt), std::nullopt);
}
