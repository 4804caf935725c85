/*
 * Covers what a RecordingError tells the user and when two errors are equal. Three functions turn
 * an error into text: a description that is present for each case here, and a failure reason and a
 * recovery suggestion that are nullopt when there is nothing to add.
 */
#include "recording/RecordingError.h"

#include <gtest/gtest.h>

using namespace norvale;

namespace {
// Expected for couldNotCreateFile and screenNotSaved. couldNotSaveSession has no suggestion, even
// when its reason is a full disk.
const QString kDiskSpace = QStringLiteral("Check that your computer has free disk space, then try again.");
}  // namespace

TEST(RecordingErrorTest, UserTexts) {
    struct Case {
        const char* name;
        RecordingError error;
        QString description;
        std::optional<QString> failureReason;
        std::optional<QString> recoverySuggestion;
    };
    // The payload ends up in different places: captureFailed and couldNotSaveSession show theirs
    // as the failure reason, while couldNotCreateFile puts the file name into the description and
    // has no reason.
    const Case cases[] = {
        {"captureFailed", RecordingError::captureFailed("The X server refused the shared memory segment."),
         "Screen capture couldn’t start.", QString("The X server refused the shared memory segment."), std::nullopt},
        {"couldNotCreateFile", RecordingError::couldNotCreateFile("camera.mov"), "Couldn’t create camera.mov.",
         std::nullopt, kDiskSpace},
        {"couldNotCreateFile with a log", RecordingError::couldNotCreateFile("bubble.jsonl"),
         "Couldn’t create bubble.jsonl.", std::nullopt, kDiskSpace},
        {"couldNotSaveSession", RecordingError::couldNotSaveSession("No space left on device"),
         "Couldn’t save the recording’s details.", QString("No space left on device"), std::nullopt},
        {"alreadyPrepared", RecordingError::alreadyPrepared(), "This recording has already started.", std::nullopt,
         std::nullopt},
        {"notStarted", RecordingError::notStarted(), "The recording stopped before it started.", std::nullopt,
         std::nullopt},
        {"screenRecordingNotAllowed", RecordingError::screenRecordingNotAllowed(),
         "Norvale isn’t allowed to record the screen.", std::nullopt,
         QString("Check that Norvale can connect to the X display (the DISPLAY variable and the X server’s access "
                 "control), or allow screen sharing when the desktop portal asks, then relaunch Norvale.")},
        {"screenNotSaved", RecordingError::screenNotSaved(), "The screen recording couldn’t be saved.", std::nullopt,
         kDiskSpace},
    };
    for (const Case& c : cases) {
        // Each text is checked on its own with EXPECT, so one wrong text does not hide the other
        // two.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(description(c.error), c.description);
        EXPECT_EQ(failureReason(c.error), c.failureReason);
        EXPECT_EQ(recoverySuggestion(c.error), c.recoverySuggestion);
    }
}

TEST(RecordingErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(RecordingError::couldNotCreateFile("screen.mov"), RecordingError::couldNotCreateFile("screen.mov"));
    EXPECT_NE(RecordingError::couldNotCreateFile("screen.mov"), RecordingError::couldNotCreateFile("audio.mov"));
    // The payload is the same "x", so only the kind of error can tell these two apart.
    EXPECT_NE(RecordingError::captureFailed("x"), RecordingError::couldNotSaveSession("x"));
}
