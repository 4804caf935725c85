/*
 * Treats recorder warnings as values: which text each one shows, and when two of them count as the
 * same warning. The first test compares message() with literal strings, device names going into
 * the text as given. The second checks equality, hashing and membership in an unordered_set
 * together, because the set recognises a standing warning only when hash and equality agree.
 */
#include "recording/RecorderWarning.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace norvale;

TEST(RecorderWarningTest, ChipTexts) {
    struct Case {
        RecorderWarning warning;
        QString text;
    };
    const Case cases[] = {
        {RecorderWarning::bluetoothMicrophone("Jabra Evolve 65"), "Jabra Evolve 65 mic: lower quality"},
        {RecorderWarning::bluetoothMicrophone("“Quoted” Headset"), "“Quoted” Headset mic: lower quality"},
        {RecorderWarning::microphoneDisconnected(), "Microphone disconnected"},
        {RecorderWarning::microphoneSwitched("Built-in Audio Analog Stereo"), "Switched to Built-in Audio Analog Stereo"},
        {RecorderWarning::cameraDisconnected(), "Camera disconnected"},
        {RecorderWarning::audioNotRecording(), "Audio isn’t being recorded"},
        {RecorderWarning::cameraNotRecording(), "Camera isn’t being recorded"},
        {RecorderWarning::lowDiskSpace(), "Low disk space"},
        {RecorderWarning::leftSpace(), "You’ve left this Space. This part will be cut."},
        {RecorderWarning::streamInterrupted(), "Screen capture interrupted"},
        {RecorderWarning::voiceIsolationUnavailable(), "Voice isolation isn’t available"},
    };
    // The expected text doubles as the trace label, so a mismatch names its own case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(c.warning.message(), c.text);
    }
}

TEST(RecorderWarningTest, NamedWarningsAreDistinctPerName) {
    struct Case {
        const char* name;
        RecorderWarning a;
        RecorderWarning b;
        bool equal;
    };
    const Case cases[] = {
        {"same microphone", RecorderWarning::bluetoothMicrophone("A"), RecorderWarning::bluetoothMicrophone("A"), true},
        {"two microphones", RecorderWarning::bluetoothMicrophone("A"), RecorderWarning::bluetoothMicrophone("B"), false},
        {"switched to two devices", RecorderWarning::microphoneSwitched("A"), RecorderWarning::microphoneSwitched("B"),
         false},
        {"same name, other case", RecorderWarning::bluetoothMicrophone("A"), RecorderWarning::microphoneSwitched("A"),
         false},
        {"a stray name on a plain case is ignored", RecorderWarning{RecorderWarning::Code::lowDiskSpace, "x"},
         RecorderWarning::lowDiskSpace(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        if (c.equal) {
            // Equal warnings must hash alike, or the set could keep both. Unequal ones may collide
            // without harm, so nothing is asked of their hashes.
            EXPECT_EQ(std::hash<RecorderWarning>{}(c.a), std::hash<RecorderWarning>{}(c.b));
        }
    }
    // The session's set of standing warnings: raising twice keeps one, two microphones keep two.
    std::unordered_set<RecorderWarning> standing;
    // The second member of insert's result tells whether the warning was added: A goes in, A again
    // is turned away, B goes in, which leaves two.
    EXPECT_TRUE(standing.insert(RecorderWarning::bluetoothMicrophone("A")).second);
    EXPECT_FALSE(standing.insert(RecorderWarning::bluetoothMicrophone("A")).second);
    EXPECT_TRUE(standing.insert(RecorderWarning::bluetoothMicrophone("B")).second);
    // A freshly built warning is enough to erase by, as no handle to the inserted one is kept.
    // Removing A must leave B standing.
    EXPECT_EQ(standing.erase(RecorderWarning::bluetoothMicrophone("A")), 1u);
    EXPECT_EQ(standing.count(RecorderWarning::bluetoothMicrophone("B")), 1u);
}
