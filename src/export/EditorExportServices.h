#pragma once
// What the editor model needs from the export subsystem, which links the editor and so hands
// it in: the export sheet's model, the clean-up it shows, cancelling its run, and the frame
// exporter named by the export's file-name rule.

#include "editor/EditorModel.h"
#include "export/ExportModel.h"

namespace norvale {

// Fills the export members of `seams` that are still empty with the real ones.
void addExportServices(EditorModelSeams& seams, ExportModelServices services = {});

}  // namespace norvale
