/*
 * Gives the scenes an event loop they can wait in, movies they can reuse and an editor they can
 * drive. A scene makes its movies first, then builds an EditorBench, which links them into a
 * temporary session, loads the model and shows preview and timeline in one window. The waits all
 * go through pumpUntil, so Qt keeps painting and loading meanwhile, and they must run on the GUI
 * thread. Scenes put themselves into the shared list before main starts, and main runs them from
 * there.
 */
#include "timeline/TimelineBench.h"

#include "support/ChildProcess.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace norvale::bench {

namespace fs = std::filesystem;

// Picks values by position in the sorted copy, without interpolating: of 120 values, the median is
// index 60 and the p95 index 114. No values give zeros, which callers take as no ratio.
Spread spread(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)]};
}

double nowMs() { return now() * 1000; }

// Checks the condition before handling any event, so one that already holds returns at once. There
// is no time limit: a caller that may wait in vain must build one into `done`.
void pumpUntil(const std::function<bool()>& done) {
    // Sleeps between events: a GUI thread polling for them would keep a core of its own busy and
    // leave the player it measures one core fewer. The tick bounds how late `done` is seen when
    // it turns true without an event.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void pumpFor(double ms) {
    const double end = nowMs() + ms;
    pumpUntil([&] { return nowMs() >= end; });
}

bool makeMovie(const fs::path& path, std::vector<std::string> args) {
    // Only the name decides whether a movie is reused, so changed arguments need a new file name
    // or an emptied cache.
    if (fs::exists(path)) return true;
    // ffmpeg writes beside the target and the rename comes only after success, so an interrupted
    // run leaves no half movie that a later run would take as finished. The ending still tells
    // ffmpeg the container.
    const fs::path partial = path.string() + ".part.mov";
    args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
    args.push_back(partial.string());
    if (run(args) != 0) return false;
    fs::rename(partial, path);
    return true;
}

std::vector<Scene>& scenes() {
    // A local static is built on first use, so registrations in other source files work whatever
    // order their globals are initialised in.
    static std::vector<Scene> all;
    return all;
}

// Every early return leaves m_ready false and the window unmade, so callers must check ready()
// before they use the accessors.
EditorBench::EditorBench(const TakeFiles& take, const std::optional<EditDecisionList>& edits, int width, int previewHeight) {
    m_folder = SessionFolder{fs::path(m_dir.path().toStdString()) / "take"};
    fs::create_directories(m_folder.url);
    // Links spare copying large movies, and removing the temporary folder deletes only the links.
    fs::create_symlink(take.screen, m_folder.screenURL());
    if (!take.audio.empty()) fs::create_symlink(take.audio, m_folder.audioURL());
    if (!take.camera.empty()) fs::create_symlink(take.camera, m_folder.cameraURL());
    SessionManifest manifest;
    manifest.createdAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    manifest.status = SessionManifest::Status::finalised;
    manifest.source.contentPixelSize = take.size;
    manifest.source.contentPointSize = take.size;
    manifest.duration = take.seconds;
    manifest.hasCamera = !take.camera.empty();
    manifest.hasMicrophone = !take.audio.empty();
    // Manifest and edits must be on disk before load() below reads the session.
    if (!manifest.write(m_folder) || (edits && !SessionFolder::writeJsonFile(m_folder.editsURL(), edits->toJson()))) {
        std::fprintf(stderr, "could not write the session\n");
        return;
    }
    m_defaults = std::make_unique<platform::UserDefaults>(fs::path(m_dir.path().toStdString()) / "settings.json");
    m_settings = std::make_unique<AppSettings>(*m_defaults);
    m_model = std::make_unique<EditorModel>(m_folder, *m_settings, &m_undo, nullptr, 500'000'000);
    m_model->load();
    // Waits for the waveform as well, so that its loading doesn't run into a measurement.
    pumpUntil([&] {
        return m_model->phase().kind != EditorModel::Phase::Kind::loading &&
               m_model->waveform().kind != WaveformState::Kind::loading;
    });
    if (m_model->phase().kind != EditorModel::Phase::Kind::ready) {
        std::fprintf(stderr, "the model did not open the take\n");
        return;
    }
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(QStringLiteral("Timeline bench"));
    auto* column = new QVBoxLayout(m_window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window is the parent and deletes both widgets; the raw pointers only refer to them.
    m_preview = new PreviewArea(*m_model, m_beeper, m_window.get());
    m_preview->setFixedHeight(previewHeight);
    column->addWidget(m_preview);
    m_timeline = new TimelineWidget(*m_model, m_prefs, m_window.get());
    column->addWidget(m_timeline);
    m_window->setFixedWidth(width);
    m_window->move(40, 40);
    m_window->show();
    pumpUntil([&] { return m_window->windowHandle() && m_window->windowHandle()->isExposed(); });
    pumpFor(500);
    m_ready = true;
}

EditorBench::~EditorBench() {
    // The widgets refer to the model, so the window goes first and the model is closed after it.
    if (m_window) m_window->close();
    m_window.reset();
    if (m_model) m_model->close();
}

}  // namespace norvale::bench
