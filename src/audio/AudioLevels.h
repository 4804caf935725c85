#pragma once
// One meter reading of the microphone as the control bar shows it: the processed signal's peak,
// held peak and loudness, the raw signal's peak and loudness, and clipping in either (dB).

namespace norvale {

struct AudioLevels {
    float peak = -160;
    float peakHold = -160;
    float rms = -160;
    float rawPeak = -160;
    float rawRMS = -160;
    bool isClipping = false;
    friend bool operator==(const AudioLevels&, const AudioLevels&) = default;
};

}  // namespace norvale
