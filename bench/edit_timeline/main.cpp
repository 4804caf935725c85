// Times the edited timeline's mappings on a one-hour take with 40 cuts, 40 speed ranges and
// 10 applied suggested cuts, the busy end of what an editor sees. Each call derives the kept
// ranges and pieces afresh, so the figure is the cost of one playhead update; it is printed
// beside the 16.7 ms a 60 Hz display allows per frame.
// Build it in Release; the figures of a sanitizer or debug build say nothing.

#include "session/EditDecisionList.h"

#include <chrono>
#include <cstdio>

using namespace norvale;
using platform::MediaTime;
using platform::TimeRange;

namespace {

using Clock = std::chrono::steady_clock;

MediaTime sec(double s) { return MediaTime::fromSeconds(s); }

EditDecisionList busyList() {
    std::vector<SuggestedCut> suggested;
    for (int i = 0; i < 10; ++i) suggested.push_back({TimeRange{sec(i * 360 + 300), sec(20)}, SuggestedCut::Reason::offSpace, true});
    EditDecisionList list(sec(3600), suggested);
    std::vector<TimeRange> cuts;
    for (int i = 0; i < 40; ++i) cuts.push_back(TimeRange{sec(i * 90 + 10), sec(5)});
    list.cuts = EditDecisionList::mergedRanges(cuts, list.trimRange());
    for (int i = 0; i < 40; ++i) list.setSpeed(1.5 + (i % 7) * 0.5, TimeRange{sec(i * 90 + 40), sec(30)});
    list.setTrimIn(sec(2));
    list.setTrimOut(sec(3590));
    return list;
}

template <class F>
double nanosecondsPerCall(int calls, F&& f) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    const EditDecisionList list = busyList();
    const auto pieces = list.playbackPieces();
    const double editedLength = pieces.back().edited.end().seconds();
    std::printf("list: %zu cuts, %zu speeds, %zu pieces, edited length %.1f s\n", list.allCuts().size(),
                list.speeds.size(), pieces.size(), editedLength);

    constexpr int kCalls = 20000;
    volatile int64_t sink = 0;
    const double toSource = nanosecondsPerCall(kCalls, [&](int i) {
        sink = sink + list.sourceTime(sec(editedLength * i / kCalls)).value;
    });
    const double toEdited = nanosecondsPerCall(kCalls, [&](int i) {
        if (auto t = list.editedTime(sec(3600.0 * i / kCalls))) sink = sink + t->value;
    });
    const double piecesOnly = nanosecondsPerCall(kCalls / 10, [&](int) { sink = sink + list.playbackPieces().size(); });
    const double frameBudgetNs = 1e9 / 60;
    std::printf("sourceTime(forEdited:)  %9.0f ns per call  (%.4f%% of a 60 Hz frame)\n", toSource, 100 * toSource / frameBudgetNs);
    std::printf("editedTime(forSource:)  %9.0f ns per call  (%.4f%% of a 60 Hz frame)\n", toEdited, 100 * toEdited / frameBudgetNs);
    std::printf("playbackPieces          %9.0f ns per call\n", piecesOnly);
    return 0;
}
