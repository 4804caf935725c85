#pragma once
// What the timeline benchmark's scenes share: a registry of scenes (each source file of this
// folder may add its own), the session folders of long and 1080p takes made once with ffmpeg,
// an editor window of the real model, preview and timeline on the display, and the figures'
// arithmetic and printing.

#include "editor/EditorModel.h"
#include "editor/PreviewArea.h"
#include "editor/TimelineWidget.h"
#include "platform/core/UndoManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "session/AppSettings.h"

#include <QTemporaryDir>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace norvale::bench {

struct Spread {
    double median = 0;
    double p95 = 0;
};
Spread spread(std::vector<double> values);

// Runs the event loop for `ms` milliseconds, or until `done` holds.
void pumpFor(double ms);
void pumpUntil(const std::function<bool()>& done);
double nowMs();

// A session folder of movies made once with ffmpeg into the cache folder and linked in, with
// `edits` as its "edits.json".
struct TakeFiles {
    std::filesystem::path screen;
    std::filesystem::path audio;    // may be empty
    std::filesystem::path camera;   // may be empty
    double seconds = 0;
    platform::Size size;
};
bool makeMovie(const std::filesystem::path& path, std::vector<std::string> ffmpegArgs);

// An editor window on the display: the preview over the timeline, over a real model of a
// session made from `take`.
class EditorBench {
public:
    EditorBench(const TakeFiles& take, const std::optional<EditDecisionList>& edits, int width, int previewHeight);
    ~EditorBench();
    bool ready() const { return m_ready; }

    EditorModel& model() { return *m_model; }
    QWidget& window() { return *m_window; }
    PreviewArea& preview() { return *m_preview; }
    TimelineWidget& timeline() { return *m_timeline; }
    const SessionFolder& folder() const { return m_folder; }

private:
    QTemporaryDir m_dir;
    SessionFolder m_folder;
    std::unique_ptr<platform::UserDefaults> m_defaults;
    std::unique_ptr<AppSettings> m_settings;
    platform::UndoManager m_undo;
    platform::FakeAccessibilityPrefs m_prefs;
    platform::FakeBeeper m_beeper;
    std::unique_ptr<EditorModel> m_model;
    std::unique_ptr<QWidget> m_window;
    PreviewArea* m_preview = nullptr;
    TimelineWidget* m_timeline = nullptr;
    bool m_ready = false;
};

// One scene of the benchmark: prints its own figures. `cache` is where movies are kept.
struct Scene {
    std::string name;
    std::function<void(const std::filesystem::path& cache)> run;
};
std::vector<Scene>& scenes();
struct SceneRegistration {
    explicit SceneRegistration(Scene scene) { scenes().push_back(std::move(scene)); }
};

}  // namespace norvale::bench
