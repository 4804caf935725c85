/*
 * Asks for the export's file in a coroutine: the caller is suspended while the dialog is open and
 * resumes with a cleaned path ending in ".png", or with nothing.
 */
#include "editor_ui/FrameFileChooser.h"

#include "platform/core/SerialQueue.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>

namespace norvale {

std::filesystem::path FrameFileChooser::withPngExtension(const std::filesystem::path& file) {
    // Only the ending is looked at and nothing is replaced: "Shot.PNG" comes back unchanged, while
    // "shot.jpg" becomes "shot.jpg.png".
    if (QString::fromStdString(file.filename().string()).endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) return file;
    std::filesystem::path result = file;
    result += ".png";
    return result;
}

QCoro::Task<std::optional<std::filesystem::path>> FrameFileDialog::chooseFile(QWidget* window, std::filesystem::path folder,
                                                                               QString suggestedName) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The parent window may delete the dialog while the coroutine waits. The QPointer then turns
    // null, which is why it is tested again after the co_await.
    QPointer<QFileDialog> dialog = new QFileDialog(window);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->setDirectory(QString::fromStdString(folder.string()));
    dialog->selectFile(suggestedName);
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    std::optional<std::filesystem::path> chosen;
    // Cancelling, a dialog that is gone and an empty selection all leave `chosen` unset.
    if (dialog && result == QDialog::Accepted) {
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty() && !files.first().isEmpty())
            chosen = withPngExtension(std::filesystem::path(QDir::cleanPath(files.first()).toStdString()));
    }
    if (dialog) dialog->deleteLater();
    co_return chosen;
}

}  // namespace norvale
