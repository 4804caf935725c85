#pragma once
// The product's folder chooser: Qt's own folder dialog (not the desktop portal's, which has no
// room for a message), window-modal on the given window, with the request's prompt, message
// and starting folder (never the file system's root for want of one). New folders may be made in
// it. GUI thread.

#include "library/FolderChooser.h"

namespace norvale {

class FolderDialogChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest request) override;

    // Where the dialog opens: the requested folder, or its nearest ancestor that exists (an
    // export folder not made yet); without one, or when only the root is left, the user's
    // Videos folder, else the user's home.
    static std::filesystem::path startingFolder(const std::optional<std::filesystem::path>& requested);
};

}  // namespace norvale
