/*
 * Holds the model's setters that are not inline and derives the pause from the clock instead of
 * storing it.
 */
#include "hud/ControlBarModel.h"

namespace norvale {

ControlBarModel::ControlBarModel(QObject* parent) : QObject(parent) {}

bool ControlBarModel::isPaused() const {
    // Without a clock or pauses this is false. Only clockChanged announces a change of the pause.
    return m_clock && !m_clock->pauses.empty() && !m_clock->pauses.back().end.has_value();
}

void ControlBarModel::setClock(std::optional<RecordingClock> v) {
    // Clocks compare by anchor and pauses; media times compare as rationals.
    assign(m_clock, std::move(v), &ControlBarModel::clockChanged);
}

void ControlBarModel::setLevels(std::shared_ptr<LevelsSource> v) {
    m_levels = std::move(v);
    emit levelsChanged();
}

void ControlBarModel::setActions(ControlBarActions v) {
    m_actions = std::move(v);
    emit actionsChanged();
}

}  // namespace norvale
