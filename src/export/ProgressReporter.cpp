/*
 * Each update places the stage's fraction in that stage's slice of the whole, compares it with the
 * last report passed on under the mutex, and calls back with local values.
 */
#include "export/ProgressReporter.h"

namespace norvale {

ProgressReporter::ProgressReporter(std::function<void(ExportProgress)> report, double audioShare)
    : m_report(std::move(report)), m_audioShare(audioShare) {}

void ProgressReporter::update(ExportProgress::Stage stage, double fraction) {
    // NaN counts as nothing done.
    const double f = fraction > 0 ? (fraction > 1 ? 1 : fraction) : 0;
    double overall = 0;
    switch (stage) {
    case ExportProgress::Stage::audio: overall = f * m_audioShare; break;
    // With an audio share of 0.05, video at 0.5 gives 0.05 + 0.5 × 0.92 = 0.51; finishing then
    // covers 0.97 to 1.
    case ExportProgress::Stage::video: overall = m_audioShare + f * (1 - m_audioShare - kFinishingShare); break;
    case ExportProgress::Stage::finishing: overall = 1 - kFinishingShare * (1 - f); break;
    }
    {
        std::lock_guard lock(m_mutex);
        const bool passes = stage != m_last.stage ? overall >= m_last.fraction
                                                  : (overall >= m_last.fraction + kMinimumStep || overall == 1);
        if (!passes) return;
        m_last = ExportProgress{overall, stage};
    }
    if (m_report) m_report(ExportProgress{overall, stage});
}

}  // namespace norvale
