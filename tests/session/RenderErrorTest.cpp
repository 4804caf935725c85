/*
 * Pins down the texts that render errors show and the way a failed write becomes a render error.
 * The tests run tables of rows in a loop and put the row's name in the trace, so a failure tells
 * which row broke. Errors are compared as whole values, code and detail together, so the mapping
 * test leans on the equality that the test before it establishes. Expected details that hold an
 * error number or a system message are built at run time, because both can differ between
 * platforms.
 */
#include "session/RenderError.h"

#include "platform/media/MediaError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace norvale {
namespace {

// The failure reason is optional so that a row can tell an error without a detail (nullopt) from
// one whose detail is an empty string.
struct TextCase {
    const char* name;
    RenderError error;
    const char* description;
    std::optional<QString> failureReason;
};

TEST(RenderErrorTest, EveryCaseHasItsTexts) {
    const TextCase cases[] = {
        {"cannot create output", RenderError::cannotCreateOutput("Couldn’t add a video track to the composition"),
         "The export couldn’t be started.", QString("Couldn’t add a video track to the composition")},
        {"read failed", RenderError::readFailed("POSIX 2: No such file or directory"),
         "Part of the recording couldn’t be read.", QString("POSIX 2: No such file or directory")},
        {"write failed", RenderError::writeFailed("FFmpeg -5: I/O error"), "The exported file couldn’t be written.",
         QString("FFmpeg -5: I/O error")},
        {"audio failed", RenderError::audioFailed("limiter"), "The audio couldn’t be prepared for export.",
         QString("limiter")},
        {"audio failed, empty detail", RenderError::audioFailed(""), "The audio couldn’t be prepared for export.",
         QString("")},
        {"screen missing", RenderError::screenMissing(), "The screen recording is missing or damaged.", std::nullopt},
        {"nothing kept", RenderError::nothingKept(),
         "Everything has been cut. Restore part of the recording to play or export it.", std::nullopt},
        {"graphics unavailable", RenderError::graphicsUnavailable(), "This computer can’t render video right now.",
         std::nullopt},
        {"destination unavailable", RenderError::destinationUnavailable(),
         "The export folder isn’t available. Choose another folder and try again.", std::nullopt},
        {"disk full", RenderError::diskFull(),
         "There isn’t enough disk space to export. Free up some space and try again.", std::nullopt},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(description(c.error), QString::fromUtf8(c.description));
        EXPECT_EQ(failureReason(c.error), c.failureReason);
        // hasDetail is given the code alone, so the kind of error decides and not its text:
        // audioFailed with an empty string still has a detail, and its reason is "" rather than
        // nullopt.
        EXPECT_EQ(hasDetail(c.error.code), c.failureReason.has_value());
    }
}

TEST(RenderErrorTest, EqualityComparesCaseAndDetail) {
    EXPECT_EQ(RenderError::writeFailed("a"), RenderError::writeFailed("a"));
    EXPECT_NE(RenderError::writeFailed("a"), RenderError::writeFailed("b"));
    // The same text under another code must still differ, otherwise a mapping to the wrong code
    // would pass the tests that compare whole errors.
    EXPECT_NE(RenderError::writeFailed("a"), RenderError::readFailed("a"));
    EXPECT_NE(RenderError::cannotCreateOutput("a"), RenderError::audioFailed("a"));
    EXPECT_EQ(RenderError::diskFull(), RenderError::diskFull());
    EXPECT_NE(RenderError::diskFull(), RenderError::destinationUnavailable());
}

// A row without an error stands for a write that failed without saying why, which must still give
// a usable render error.
struct WriteCase {
    const char* name;
    std::optional<platform::MediaError> error;
    RenderError expected;
};

TEST(RenderErrorTest, WriteErrorsMapToDiskFullOnlyInTheirDomain) {
    using platform::MediaError;
    // Carries the number of a full disk in a domain that is neither POSIX nor FFmpeg, so the
    // number alone must not decide.
    const MediaError foreignNoSpace{"Norvale", ENOSPC, "out of space?"};
    const MediaError posixNoSpace = MediaError::fromErrno(ENOSPC);
    const MediaError other = MediaError::fromErrno(ENOTDIR);
    // POSIX errors carry errno as it is and FFmpeg errors carry it negated. Where ENOSPC is 28, as
    // on Linux, POSIX 28 and FFmpeg -28 both mean a full disk, while POSIX -28 becomes a write
    // failure with the detail "POSIX -28: odd".
    const WriteCase cases[] = {
        {"no error", std::nullopt, RenderError::writeFailed("Unknown error")},
        {"POSIX ENOSPC", posixNoSpace, RenderError::diskFull()},
        {"POSIX EDQUOT", MediaError::fromErrno(EDQUOT), RenderError::diskFull()},
        {"FFmpeg AVERROR(ENOSPC)", MediaError::fromAVError(-ENOSPC), RenderError::diskFull()},
        {"FFmpeg AVERROR(EDQUOT)", MediaError::fromAVError(-EDQUOT), RenderError::diskFull()},
        // The same numbers with the other domain's sign, or in a domain of their own, are no full disk.
        {"POSIX -ENOSPC", MediaError{"POSIX", -ENOSPC, "odd"}, RenderError::writeFailed(QString("POSIX %1: odd").arg(-ENOSPC))},
        {"FFmpeg +ENOSPC", MediaError{"FFmpeg", ENOSPC, "odd"}, RenderError::writeFailed(QString("FFmpeg %1: odd").arg(ENOSPC))},
        {"ENOSPC in a foreign domain", foreignNoSpace,
         RenderError::writeFailed(QString("Norvale %1: out of space?").arg(ENOSPC))},
        {"another POSIX error", other,
         RenderError::writeFailed(QString("POSIX %1: %2").arg(ENOTDIR).arg(other.description))},
        {"another FFmpeg error", MediaError::fromAVError(-EIO),
         RenderError::writeFailed(QString("FFmpeg %1: %2").arg(-EIO).arg(MediaError::fromAVError(-EIO).description))},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderError error = RenderError::fromWriteError(c.error);
        EXPECT_EQ(error, c.expected) << description(error).toStdString() << " / " << error.text.toStdString();
    }
    const RenderError unknown = RenderError::fromWriteError(std::nullopt);
    EXPECT_EQ(description(unknown), "The exported file couldn’t be written.");
    EXPECT_EQ(failureReason(unknown), QString("Unknown error"));
    // The detail starts with the domain and the code, then the error's own description.
    const RenderError notDir = RenderError::fromWriteError(other);
    EXPECT_TRUE(failureReason(notDir)->startsWith(QString("POSIX %1: ").arg(ENOTDIR)));
    EXPECT_TRUE(failureReason(notDir)->endsWith(other.description));
    // Any string ends with the empty string, so the check above proves something only if the
    // description has text.
    EXPECT_FALSE(other.description.isEmpty());
}

}  // namespace
}  // namespace norvale
