/*
 * Sends log lines through Qt's logging and lets tests collect them. A call to log passes its level
 * to the message handler through a thread-local, because Qt's handler receives only its own
 * coarser message type. LogCapture swaps in captureHandler, which appends to one process-wide
 * state behind a mutex, and puts the earlier handler back when destroyed. The query methods work
 * on copies of that state.
 */
#include "platform/core/Logger.h"

#include <QMessageLogger>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Each name must begin with kBundleIdentifier and a dot, or areaOf returns it whole and tests
// filtering by area miss its records.
Q_LOGGING_CATEGORY(lcApp, "org.norvale.Norvale.app")
Q_LOGGING_CATEGORY(lcCapture, "org.norvale.Norvale.capture")
Q_LOGGING_CATEGORY(lcAudio, "org.norvale.Norvale.audio")
Q_LOGGING_CATEGORY(lcCamera, "org.norvale.Norvale.camera")
Q_LOGGING_CATEGORY(lcSources, "org.norvale.Norvale.sources")
Q_LOGGING_CATEGORY(lcPicker, "org.norvale.Norvale.picker")
Q_LOGGING_CATEGORY(lcControlBar, "org.norvale.Norvale.controlBar")
Q_LOGGING_CATEGORY(lcRender, "org.norvale.Norvale.render")
Q_LOGGING_CATEGORY(lcEditor, "org.norvale.Norvale.editor")
Q_LOGGING_CATEGORY(lcExport, "org.norvale.Norvale.export")
Q_LOGGING_CATEGORY(lcSettings, "org.norvale.Norvale.settings")

namespace norvale::platform {

namespace {

// Only the variable's presence counts, so even an empty value turns debug logging on at startup.
std::atomic<bool> g_debugLogging{std::getenv("NORVALE_DEBUG_LOGGING") != nullptr};

struct CaptureState {
    std::mutex mutex;
    bool active = false;                          // guarded by mutex
    std::vector<LogCapture::Record> records;      // guarded by mutex
    QtMessageHandler previous = nullptr;          // guarded by mutex
};
CaptureState& captureState() {
    static CaptureState state;
    return state;
}

// Carries the level that Qt's message types cannot tell apart (info/notice, error/fault).
thread_local LogLevel t_level = LogLevel::info;

// Strips the bundle prefix when the name starts with it: "org.norvale.Norvale.capture" gives
// "capture", while Qt's "default" stays as it is. A null category becomes an empty string.
std::string areaOf(const char* category) {
    const std::string name = category ? category : "";
    const std::string prefix = std::string(kBundleIdentifier) + ".";
    return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

// Runs on whichever thread logged. Messages that bypass log are recorded as info, the resting
// value of t_level.
void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    CaptureState& state = captureState();
    QtMessageHandler forward = nullptr;
    {
        std::lock_guard lock(state.mutex);
        if (state.active) {
            state.records.push_back({areaOf(context.category), t_level, message.toStdString()});
        }
        if (std::getenv("NORVALE_TEST_LOG")) forward = state.previous;
    }
    // Called after the lock is released, since a handler that logs would re-enter here and
    // deadlock on the non-recursive mutex.
    if (forward) forward(type, context, message);
}

}  // namespace

void log(const QLoggingCategory& category, LogLevel level, const QString& message) {
    // Must be set before the message is streamed: Qt calls the handler on this thread when the
    // temporary stream dies, at the end of the statement.
    t_level = level;
    QMessageLogger logger(nullptr, 0, nullptr, category.categoryName());
    switch (level) {
    case LogLevel::debug:
        if (category.isDebugEnabled()) logger.debug().noquote() << message;
        break;
    case LogLevel::info:
    case LogLevel::notice:
        if (category.isInfoEnabled()) logger.info().noquote() << message;
        break;
    case LogLevel::error:
        if (category.isWarningEnabled()) logger.warning().noquote() << message;
        break;
    // Uses critical rather than Qt's fatal, which would abort the process.
    case LogLevel::fault:
        if (category.isCriticalEnabled()) logger.critical().noquote() << message;
        break;
    }
    t_level = LogLevel::info;
}

// Redaction happens when the argument is built, so a later setDebugLogging does not change text
// already made.
QString privateArg(const QString& value) {
    return g_debugLogging.load() ? value : QStringLiteral("<private>");
}
QString privateArg(const std::string& value) { return privateArg(QString::fromStdString(value)); }
void setDebugLogging(bool on) { g_debugLogging.store(on); }
bool isDebugLogging() { return g_debugLogging.load(); }

LogCapture::LogCapture() {
    CaptureState& state = captureState();
    std::lock_guard lock(state.mutex);
    state.active = true;
    state.records.clear();
    // Installed under the lock, so a message arriving on another thread waits until previous is
    // set.
    state.previous = qInstallMessageHandler(captureHandler);
}

LogCapture::~LogCapture() {
    CaptureState& state = captureState();
    std::lock_guard lock(state.mutex);
    // A handler call still waiting for the lock then finds capture inactive and records nothing.
    state.active = false;
    state.records.clear();
    qInstallMessageHandler(state.previous);
    state.previous = nullptr;
}

std::vector<LogCapture::Record> LogCapture::records() const {
    CaptureState& state = captureState();
    std::lock_guard lock(state.mutex);
    return state.records;
}

// An empty category selects all records, in the order they were logged.
std::vector<std::string> LogCapture::messages(const std::string& category) const {
    std::vector<std::string> out;
    for (const Record& r : records()) {
        if (category.empty() || r.category == category) out.push_back(r.message);
    }
    return out;
}

int LogCapture::count(const std::string& message) const {
    const auto all = records();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Record& r) { return r.message == message; }));
}

int LogCapture::countContaining(const std::string& fragment) const {
    const auto all = records();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Record& r) {
        return r.message.find(fragment) != std::string::npos;
    }));
}

void LogCapture::clear() {
    CaptureState& state = captureState();
    std::lock_guard lock(state.mutex);
    state.records.clear();
}

}  // namespace norvale::platform
