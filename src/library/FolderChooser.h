#pragma once
// The seam through which the user picks one folder. The product's chooser is a Qt folder dialog
// (FolderDialogChooser); tests answer with a scripted one. GUI thread.

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace norvale {

struct FolderChoiceRequest {
    QString prompt;    // the confirming button's title
    QString message;   // shown in the chooser
    std::optional<std::filesystem::path> startingDirectory;
    QWidget* window = nullptr;   // modal to this window when given; not owned
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or none when the user cancelled; resumes on the GUI thread.
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest request) = 0;
};

}  // namespace norvale
