#pragma once
// Where the editor's frame export asks for the file to write: a save dialog attached to the
// editor window. A seam, so tests can answer with a path of their choice. GUI thread.

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <optional>

class QWidget;

namespace norvale {

class FrameFileChooser {
public:
    virtual ~FrameFileChooser() = default;
    // Asks window-modally on `window` for a PNG file, starting in `folder` with `suggestedName`;
    // none when the user cancels. The answer always ends in ".png".
    virtual QCoro::Task<std::optional<std::filesystem::path>> chooseFile(QWidget* window, std::filesystem::path folder,
                                                                         QString suggestedName) = 0;

    // `file` with ".png" added unless it ends in it already (in any case).
    static std::filesystem::path withPngExtension(const std::filesystem::path& file);
};

// Qt's own save dialog, opened with open() so that no nested event loop runs.
class FrameFileDialog final : public FrameFileChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFile(QWidget* window, std::filesystem::path folder,
                                                                 QString suggestedName) override;
};

}  // namespace norvale
