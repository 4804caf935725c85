#pragma once
// The one folder in which all recordings are kept: a folder "Norvale" inside the folder the user
// chose (or the chosen folder itself when it has that name). Remembers the choice as a path
// bookmark in the settings, restores it at construction, and publishes the folder in use as
// currentRecordingsFolder. GUI thread only; observers hear of a property only when it changes.

#include "library/FolderChooser.h"
#include "library/RecordingsFolderError.h"
#include "platform/core/Expected.h"
#include "platform/core/UserFolders.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

class QWidget;

namespace norvale {

class AppSettings;

class RecordingsFolder final : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view kFolderName = "Norvale";

    struct State {
        enum class Kind {
            available,     // the recordings folder exists and is in use
            notChosen,     // no folder was ever chosen
            unavailable,   // a folder was chosen, but at launch it could not be found or prepared
        };
        Kind kind = Kind::notChosen;
        std::filesystem::path url;   // the recordings folder; available only

        static State available(std::filesystem::path url) { return {Kind::available, std::move(url)}; }
        static State notChosen() { return {Kind::notChosen, {}}; }
        static State unavailable() { return {Kind::unavailable, {}}; }
        friend bool operator==(const State&, const State&) = default;
    };

    // Restores the stored folder; never fails, problems are logged and give `unavailable`.
    // `settings` and `chooser` are not owned and outlive this. `userHome` is where the chooser
    // starts (its videos folder) while no folder is in use.
    RecordingsFolder(AppSettings& settings, FolderChooser& chooser,
                     std::optional<std::filesystem::path> userHome = platform::userDatabaseHome(),
                     QObject* parent = nullptr);

    const State& state() const { return m_state; }
    bool isAvailable() const { return m_state.kind == State::Kind::available; }
    // The outcome of the last choice: none after a success or before any choice.
    const std::optional<RecordingsFolderError>& choiceError() const { return m_choiceError; }

    // Called after a successful choice only.
    std::function<void()> onChange;

    // Asks the user for a folder (modal to `window` when given) and, when one is confirmed,
    // remembers and uses it. A cancel changes nothing, not even choiceError.
    QCoro::Task<> choose(QWidget* window = nullptr);

    // Makes the recordings folder for the chosen folder ready and publishes it. Only the one
    // folder "Norvale" is ever made, inside a chosen folder that exists: on a disk that is not
    // mounted, a whole new path would be rebuilt on the system disk and recorded into.
    platform::Expected<void, RecordingsFolderError> use(const std::filesystem::path& chosen);

    // What choose() would show now: prompt, message and starting folder.
    FolderChoiceRequest choiceRequest(QWidget* window) const;

signals:
    void stateChanged();
    void choiceErrorChanged();

private:
    void restore();
    void setState(State state);
    void setChoiceError(std::optional<RecordingsFolderError> error);

    AppSettings& m_settings;     // not owned; outlives this
    FolderChooser& m_chooser;    // not owned; outlives this
    const std::optional<std::filesystem::path> m_userHome;
    State m_state;
    std::optional<RecordingsFolderError> m_choiceError;
};

}  // namespace norvale
