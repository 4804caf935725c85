/*
 * Edits the warning list, newest first, and signals after the change so that observers read the
 * new list.
 */
#include "hud/ControlBarModel.h"

#include <algorithm>

namespace norvale {

void ControlBarModel::raise(const RecorderWarning& warning) {
    // A repeated warning keeps its old place and sends no signal.
    if (std::find(m_warnings.begin(), m_warnings.end(), warning) != m_warnings.end()) return;
    m_warnings.insert(m_warnings.begin(), warning);
    emit warningsChanged();
}

void ControlBarModel::resolve(const RecorderWarning& warning) {
    // setWarnings() may have let duplicates in.
    std::erase(m_warnings, warning);
    emit warningsChanged();   // even when nothing was listed
}

void ControlBarModel::resolveAll(RecorderWarning::Code code) {
    const size_t removed = std::erase_if(m_warnings, [code](const RecorderWarning& w) { return w.code == code; });
    if (removed > 0) emit warningsChanged();
}

}  // namespace norvale
