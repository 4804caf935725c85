#pragma once
// Logging: one Qt category per area under the bundle identifier, fixed message texts, and
// private arguments (paths, titles, device names) shown as "<private>" unless debug logging is
// on. LogCapture lets tests read what was logged, from any thread.

#include <QLoggingCategory>
#include <QString>

#include <memory>
#include <string>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcCamera)
Q_DECLARE_LOGGING_CATEGORY(lcSources)
Q_DECLARE_LOGGING_CATEGORY(lcPicker)
Q_DECLARE_LOGGING_CATEGORY(lcControlBar)
Q_DECLARE_LOGGING_CATEGORY(lcRender)
Q_DECLARE_LOGGING_CATEGORY(lcEditor)
Q_DECLARE_LOGGING_CATEGORY(lcExport)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace norvale::platform {

inline constexpr const char* kBundleIdentifier = "org.norvale.Norvale";

enum class LogLevel { debug, info, notice, error, fault };

// Writes `message` under `category` at `level`. Safe from any thread.
void log(const QLoggingCategory& category, LogLevel level, const QString& message);
inline void logDebug(const QLoggingCategory& c, const QString& m) { log(c, LogLevel::debug, m); }
inline void logInfo(const QLoggingCategory& c, const QString& m) { log(c, LogLevel::info, m); }
inline void logNotice(const QLoggingCategory& c, const QString& m) { log(c, LogLevel::notice, m); }
inline void logError(const QLoggingCategory& c, const QString& m) { log(c, LogLevel::error, m); }
inline void logFault(const QLoggingCategory& c, const QString& m) { log(c, LogLevel::fault, m); }

// The value itself when debug logging is on, else "<private>".
QString privateArg(const QString& value);
QString privateArg(const std::string& value);
void setDebugLogging(bool on);
bool isDebugLogging();

// Captures every log line written while it lives (one capture at a time).
class LogCapture {
public:
    struct Record {
        std::string category;   // the area: "capture", "editor", …
        LogLevel level;
        std::string message;
        friend bool operator==(const Record&, const Record&) = default;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const;
    std::vector<std::string> messages(const std::string& category = {}) const;
    // Number of lines whose message equals `message` exactly.
    int count(const std::string& message) const;
    // Number of lines whose message contains `fragment`.
    int countContaining(const std::string& fragment) const;
    bool contains(const std::string& message) const { return count(message) > 0; }
    void clear();
};

}  // namespace norvale::platform
