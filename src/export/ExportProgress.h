#pragma once
// How far an export has come: the fraction of the whole run and the stage it is in. A value.

#include <QString>

namespace norvale {

struct ExportProgress {
    enum class Stage { audio, video, finishing };   // in the order a run passes through them
    double fraction = 0;
    Stage stage = Stage::audio;
    friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};

// The progress view's label of a stage.
inline QString label(ExportProgress::Stage stage) {
    switch (stage) {
    case ExportProgress::Stage::audio: return QStringLiteral("Processing the audio");
    case ExportProgress::Stage::video: return QStringLiteral("Exporting the video");
    case ExportProgress::Stage::finishing: return QStringLiteral("Finishing");
    }
    return {};
}

}  // namespace norvale
