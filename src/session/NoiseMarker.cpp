/*
 * Turns a take's noise events into timeline labels by sorting them by time and comparing each
 * state with the one before it.
 */
#include "session/NoiseMarker.h"

#include <algorithm>
#include <cmath>

namespace norvale {

std::vector<NoiseMarker> NoiseMarker::markers(const std::vector<NoiseEvent>& events) {
    std::vector<NoiseEvent> ordered;
    // NaN has to go before the sort, since it breaks the ordering std::stable_sort requires.
    std::copy_if(events.begin(), events.end(), std::back_inserter(ordered),
                 [](const NoiseEvent& e) { return std::isfinite(e.t); });
    // Events with equal times keep their input order, so the later one in the list becomes
    // previous.
    std::stable_sort(ordered.begin(), ordered.end(), [](const NoiseEvent& a, const NoiseEvent& b) { return a.t < b.t; });

    std::vector<NoiseMarker> result;
    // Starting from clean means a leading clean event adds nothing.
    NoiseIndicator previous = NoiseIndicator::clean();
    for (const NoiseEvent& event : ordered) {
        if (!(event.state == previous)) {
            const double t = event.t > 0 ? event.t : 0;
            switch (event.state.state) {
            case NoiseIndicator::Case::overwhelmed:
                result.push_back({t, "Too much background noise"});
                break;
            case NoiseIndicator::Case::removing:
                result.push_back({t, event.state.group ? "Removing " + norvale::label(*event.state.group)
                                                       : std::string("Removing background noise")});
                break;
            case NoiseIndicator::Case::clean:
            case NoiseIndicator::Case::tooQuiet:
                break;
            }
        }
        // States without a marker are remembered too, so removing, tooQuiet, removing gives two
        // markers.
        previous = event.state;
    }
    return result;
}

}  // namespace norvale
