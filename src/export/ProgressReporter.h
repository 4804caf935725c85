#pragma once
// Turns the progress of an export's three stages (soundtrack, video, finishing) into one
// fraction of the whole and passes a report on only when it moved enough to be worth showing:
// by half a percent within a stage, on a stage change that does not go back, and always at 1.
// Called from any thread (the renderer's queue, the video feed's queue, the export's task);
// the comparison runs under one lock and the callback runs after it is released.

#include "export/ExportProgress.h"

#include <functional>
#include <mutex>

namespace norvale {

class ProgressReporter {
public:
    static constexpr double kFinishingShare = 0.03;
    static constexpr double kAudioShareWithSoundtrack = 0.05;
    static constexpr double kMinimumStep = 0.005;

    // `audioShare`: kAudioShareWithSoundtrack when the export has sound, else 0.
    ProgressReporter(std::function<void(ExportProgress)> report, double audioShare);

    // `fraction` is the stage's own, clamped to 0…1.
    void update(ExportProgress::Stage stage, double fraction);

    double audioShare() const { return m_audioShare; }

private:
    const std::function<void(ExportProgress)> m_report;
    const double m_audioShare;
    std::mutex m_mutex;
    ExportProgress m_last;   // guarded by m_mutex: the last report passed on
};

}  // namespace norvale
