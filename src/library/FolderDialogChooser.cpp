/*
 * Asks for a folder in a modal dialog and suspends the caller until the dialog closes, without
 * blocking the event loop. The starting folder is worked out first, on disk, then the dialog is
 * set up, opened and awaited. An answer comes back only for an accepted dialog with a non-empty
 * selection; every other ending gives none.
 */
#include "library/FolderDialogChooser.h"

#include "platform/core/SerialQueue.h"
#include "platform/core/UserFolders.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

namespace norvale {

std::filesystem::path FolderDialogChooser::startingFolder(const std::optional<std::filesystem::path>& requested) {
    std::error_code ec;
    if (requested && requested->is_absolute()) {
        // Climbs until a folder exists: with /home/u/Exports/New missing it tries /home/u/Exports
        // next. The loop ends before the root is tested, so the root cannot be returned.
        for (std::filesystem::path folder = requested->lexically_normal(); folder != folder.root_path();
             folder = folder.parent_path()) {
            if (std::filesystem::is_directory(folder, ec)) return folder;
            if (!folder.has_relative_path()) break;
        }
    }
    const std::filesystem::path home =
        platform::userDatabaseHome().value_or(std::filesystem::path(QDir::homePath().toStdString()));
    const std::filesystem::path videos = platform::xdgUserDirectory(home, "VIDEOS", "Videos");
    return std::filesystem::is_directory(videos, ec) ? videos : home;
}

QCoro::Task<std::optional<std::filesystem::path>> FolderDialogChooser::chooseFolder(FolderChoiceRequest request) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The window owns the dialog and may delete it during the wait; the QPointer then reads null.
    QPointer<QFileDialog> dialog = new QFileDialog(request.window);
    // The selection is read after the dialog has closed, so closing must not delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setDirectory(QString::fromStdString(startingFolder(request.startingDirectory).string()));
    if (!request.message.isEmpty()) {
        // Qt's own dialog lays itself out in a grid: the message goes in a row of its own below.
        if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
            auto* label = new QLabel(request.message, dialog);
            label->setWordWrap(true);
            label->setObjectName(QStringLiteral("folderChoiceMessage"));
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
        }
    }
    dialog->setWindowModality(request.window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<std::filesystem::path> chosen;
    if (dialog && result == QDialog::Accepted) {
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty() && !files.first().isEmpty()) chosen = std::filesystem::path(files.first().toStdString());
    }
    // Deferred, because the dialog may still be inside its own finished signal.
    if (dialog) dialog->deleteLater();
    co_return chosen;
}

}  // namespace norvale
