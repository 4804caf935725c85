#pragma once
// A real take for tests of what comes after recording (composition, preview, export, editor,
// library): recorded through the recording engine with its real movie writers (TakeFixture over
// fake inputs on a manual clock), into a session folder that lives as long as the MadeTake.
//
// What the take holds, so a test can tell what it sees:
// - screen.mov: frame k (k = 0, 1, …, at k / frameRate seconds of recording time) is filled
//   with kScreenColour and carries k in a strip of kIndexBits black or white cells across its
//   top (most significant bit on the left); screenIndex() reads k back from a picture of any
//   size, NV12 or BGRA, screen frame or composed frame.
// - camera.mov (optional): every frame is kCameraColour with a kMarkerColour square in the top-
//   left corner of the picture's central square (what the default framing shows), a third of
//   that square's side. No camera frames are delivered in `cameraGap`, which the engine records
//   as a camera gap in "session.json".
// - audio.mov (optional): a 440 Hz tone on the microphone track (or the given microphone
//   samples, e.g. speech from speechSamples(), then silence), 660 Hz on system audio.
// The bubble's own recording is the engine's; tests place the bubble with writeBubbleEdits().
// Needs a QCoreApplication (link the test with QT_MAIN).

#include "platform/media/PixelBuffer.h"
#include "session/BubbleEdits.h"
#include "session/BubbleStyle.h"
#include "session/EditDecisionList.h"
#include "session/SessionFolder.h"
#include "session/SessionMedia.h"

#include <QColor>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace norvale::testing {

class TakeFixture;

inline constexpr int kIndexBits = 10;
inline const QColor kScreenColour{40, 160, 90};
inline const QColor kCameraColour{200, 40, 40};
inline const QColor kMarkerColour{255, 255, 255};

struct TakeSpec {
    int screenWidth = 640;
    int screenHeight = 360;
    int frameRate = 30;
    int frameCount = 90;
    bool camera = true;
    int cameraWidth = 320;
    int cameraHeight = 240;
    // Seconds of recording time [first, second) without camera frames.
    std::optional<std::pair<double, double>> cameraGap = std::make_pair(1.4, 2.0);
    bool microphone = true;
    // 48 kHz mono samples the microphone delivers instead of its tone; silence after them.
    std::vector<float> microphoneSamples;
    bool systemAudio = true;
    BubbleStyle style;
};

class MadeTake {
public:
    explicit MadeTake(TakeSpec spec);
    ~MadeTake();
    MadeTake(const MadeTake&) = delete;
    MadeTake& operator=(const MadeTake&) = delete;

    const TakeSpec& spec() const { return m_spec; }
    const SessionFolder& folder() const;
    // "edits.json" and "bubble-edits.json", as the editor writes them.
    void writeEdits(const EditDecisionList& edits) const;
    void writeBubbleEdits(const BubbleEdits& edits) const;
    // The folder loaded as the editor loads it; fails the test when it cannot be.
    SessionMedia load() const;
    // The recorded duration as the manifest has it.
    platform::MediaTime duration() const;
    // The index of the screen frame showing at `seconds` of the screen movie: the writer may
    // leave frames out when its encoder falls behind, so this reads the movie's frame times.
    std::optional<int> screenIndexAt(double seconds) const;

private:
    friend std::unique_ptr<MadeTake> makeTake(TakeSpec spec);
    TakeSpec m_spec;
    std::unique_ptr<TakeFixture> m_fixture;   // owns the folder's temporary directory
    mutable std::vector<double> m_screenTimes;   // read on first use
};

// Records the take described by `spec`; fails the test (and returns null) when it cannot.
std::unique_ptr<MadeTake> makeTake(TakeSpec spec = {});

// `text` spoken by espeak-ng, as 48 kHz mono float samples; empty (and the test failed) when
// the speech cannot be made.
std::vector<float> speechSamples(const QString& text);

// The pictures the take's inputs deliver.
platform::PixelBuffer screenFrame(int index, int width, int height);
platform::PixelBuffer cameraFrame(int width, int height);
// The index strip of a picture (BGRA or NV12) showing a screen frame over its whole area; none
// when a cell is neither clearly black nor clearly white.
std::optional<int> screenIndex(const platform::PixelBuffer& picture);
// The colour at (x, y) from the top left: BGRA as stored, NV12 converted with BT.709 video range.
QColor colourAt(const platform::PixelBuffer& picture, int x, int y);
// Whether two colours differ by at most `tolerance` in each of red, green and blue.
bool near(const QColor& a, const QColor& b, int tolerance);

}  // namespace norvale::testing
