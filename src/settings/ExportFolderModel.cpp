/*
 * Turns the remembered export folder into three observable properties: a path, a custom flag and a
 * refusal. save and useDefaultFolder both write the settings first and then call refresh, which
 * resolves the stored choice anew instead of relying on the path just given. The setters compare
 * before they assign, so a refresh with the same result emits nothing. The constructor resolves
 * nothing, so the path stays empty until one of these has run.
 */
#include "settings/ExportFolderModel.h"

#include "export/ExportFolder.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/SerialQueue.h"

#include <QPointer>

namespace norvale {

namespace fs = std::filesystem;

ExportFolderModel::ExportFolderModel(AppSettings& settings, FolderChooser& chooser, std::optional<fs::path> root,
                                     QObject* parent)
    : QObject(parent), m_settings(settings), m_chooser(chooser), m_root(std::move(root)) {}

void ExportFolderModel::refresh() {
    NORVALE_ASSERT_MAIN_THREAD();
    using Kind = ExportFolderBookmark::Resolution::Kind;
    const ExportFolderBookmark::Resolution resolution = ExportFolderBookmark::resolve(m_settings);
    switch (resolution.kind) {
    case Kind::chosen:
        // urlChanged goes out before the flag is updated, so a listener that reads both sees the
        // old flag until isCustomChanged follows.
        setUrl(resolution.url);
        setIsCustom(true);
        return;
    case Kind::standard:
        setUrl(m_root ? m_root : currentRecordingsFolder());
        setIsCustom(false);
        return;
    case Kind::unavailable:
        // Still the user's choice: the row offers the default folder instead.
        setUrl(std::nullopt);
        setIsCustom(true);
        return;
    }
}

QCoro::Task<> ExportFolderModel::choose(QWidget* window) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The model can be destroyed while the chooser is open; the guarded pointer is then null and
    // the coroutine ends without touching a member.
    QPointer<ExportFolderModel> self(this);
    // Named first: temporaries inside a co_await expression are destroyed twice by this compiler.
    QCoro::Task<std::optional<fs::path>> asking = ExportFolder::choose(m_chooser, m_url, window);
    const std::optional<fs::path> chosen = co_await std::move(asking);
    if (!self || !chosen) co_return;
    self->save(*chosen);
}

void ExportFolderModel::save(const fs::path& url) {
    NORVALE_ASSERT_MAIN_THREAD();
    auto saved = ExportFolderBookmark::save(url, m_settings, m_root);
    // A successful save also clears the refusal left by an earlier attempt.
    setChoiceError(saved ? std::nullopt : std::optional<ExportFolderError>(saved.error()));
    refresh();
}

void ExportFolderModel::useDefaultFolder() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_settings.setExportFolderBookmark(std::nullopt);
    setChoiceError(std::nullopt);
    refresh();
}

void ExportFolderModel::setUrl(std::optional<fs::path> url) {
    if (m_url == url) return;
    m_url = std::move(url);
    emit urlChanged();
}

void ExportFolderModel::setIsCustom(bool custom) {
    if (m_isCustom == custom) return;
    m_isCustom = custom;
    emit isCustomChanged();
}

void ExportFolderModel::setChoiceError(std::optional<ExportFolderError> error) {
    if (m_choiceError == error) return;
    m_choiceError = error;
    emit choiceErrorChanged();
}

}  // namespace norvale
