/*
 * Keeps the countdown's remaining seconds, storing a new value before signalling so that slots
 * read it.
 */
#include "hud/CountdownState.h"

namespace norvale {

void CountdownState::setRemaining(int remaining) {
    if (remaining == m_remaining) return;
    m_remaining = remaining;
    emit remainingChanged();
}

}  // namespace norvale
