#pragma once
// The export folder as the Export pane's "Save to" row shows it: the folder exports go to now,
// whether the user chose it, and why the last choice was refused. Follows the remembered
// choice in the settings (refresh), asks for a folder through the chooser, remembers it
// (refusing the recordings folder's "Sessions"), and forgets it again. GUI thread only;
// observers hear of a property only when it changes.

#include "export/ExportFolderError.h"
#include "session/AppSettings.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <filesystem>
#include <optional>

class QWidget;

namespace norvale {

class FolderChooser;

class ExportFolderModel final : public QObject {
    Q_OBJECT
public:
    // `settings` and `chooser` are not owned and outlive the model. `root`: the recordings
    // folder to use in place of the one in use.
    ExportFolderModel(AppSettings& settings, FolderChooser& chooser,
                      std::optional<std::filesystem::path> root = std::nullopt, QObject* parent = nullptr);

    // The folder shown; none when it cannot be found (a chosen folder that is gone, or no
    // recordings folder yet).
    const std::optional<std::filesystem::path>& url() const { return m_url; }
    // The user chose a folder of their own, found or not.
    bool isCustom() const { return m_isCustom; }
    const std::optional<ExportFolderError>& choiceError() const { return m_choiceError; }
    void clearChoiceError() { setChoiceError(std::nullopt); }

    // Reads the remembered choice again.
    void refresh();
    // Asks for a folder, window-modal on `window`, starting at the folder shown; a cancel
    // changes nothing.
    QCoro::Task<> choose(QWidget* window);
    // Remembers `url`; a refusal is kept in choiceError and the earlier choice stays.
    void save(const std::filesystem::path& url);
    // Forgets the chosen folder: exports go to the standard folder again.
    void useDefaultFolder();

signals:
    void urlChanged();
    void isCustomChanged();
    void choiceErrorChanged();

private:
    void setUrl(std::optional<std::filesystem::path> url);
    void setIsCustom(bool custom);
    void setChoiceError(std::optional<ExportFolderError> error);

    AppSettings& m_settings;     // not owned; outlives this
    FolderChooser& m_chooser;    // not owned; outlives this
    const std::optional<std::filesystem::path> m_root;
    std::optional<std::filesystem::path> m_url;
    bool m_isCustom = false;
    std::optional<ExportFolderError> m_choiceError;
};

}  // namespace norvale
