#pragma once
// The product's folder chooser: Qt's own folder dialog (not the desktop portal's, which has no
// room for a message), window-modal on the given window, with the request's prompt, message
// and starting folder. New folders may be made in it. GUI thread.

#include "library/FolderChooser.h"

namespace norvale {

class FolderDialogChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest request) override;
};

}  // namespace norvale
