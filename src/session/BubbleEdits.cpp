/*
 * Keeps a time-ordered list of bubble keyframes, answers where the bubble is at a given time, and
 * edits and stores the list. Reading JSON first repairs the times with `normalizedKeyframes` and
 * then calls `removeRedundantKeyframes`; that order matters, since dropping a crowded keyframe can
 * leave a redundant one behind. `placement` finds its segment through `keyframeIndexAtOrBefore`
 * and eases towards the next keyframe. Deleting a keyframe carries the earlier placement forward
 * with `propagateChange` and then cleans up. The lookups and segment arithmetic rely on ascending
 * times.
 */
#include "session/BubbleEdits.h"

#include "session/DecodeTry.h"
#include "session/SessionJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvale {

using platform::Decoded;
using platform::Json;

namespace {

bool sameCenter(platform::Point a, platform::Point b) { return a.x == b.x && a.y == b.y; }
bool sameFraming(const BubbleFraming& a, const BubbleFraming& b) {
    return a.zoom == b.zoom && a.center.x == b.center.x && a.center.y == b.center.y;
}

}  // namespace

std::optional<std::vector<BubbleEdits::Keyframe>> BubbleEdits::normalizedKeyframes(std::vector<Keyframe> input) {
    std::vector<Keyframe> finite;
    std::copy_if(input.begin(), input.end(), std::back_inserter(finite), [](const Keyframe& k) { return std::isfinite(k.t); });
    if (finite.empty()) return std::nullopt;
    // Stability lets the earlier entry in the input win when two times are equal, as the later one
    // then fails the spacing test.
    std::stable_sort(finite.begin(), finite.end(), [](const Keyframe& a, const Keyframe& b) { return a.t < b.t; });
    // The earliest keyframe moves to 0 whatever its time was, and the others are measured from
    // there. Times 3, 3.01 and 4 become 0, 3.01 and 4; times -5, -1 and 2 become 0 and 2.
    std::vector<Keyframe> out{{0, finite.front().placement}};
    for (size_t i = 1; i < finite.size(); ++i) {
        if (finite[i].t >= out.back().t + kMinSpacing) out.push_back(finite[i]);
    }
    return out;
}

void BubbleEdits::removeRedundantKeyframes() {
    size_t i = 1;
    while (i < keyframes.size()) {
        const bool sameAsBefore = keyframes[i].placement == keyframes[i - 1].placement;
        const bool isLast = i + 1 == keyframes.size();
        // A keyframe equal to its predecessor is kept only when the next one differs, because it
        // then marks where a move starts. A, A, A, B becomes A, A, B, and a repeated A at the end
        // goes.
        if (sameAsBefore && (isLast || keyframes[i].placement == keyframes[i + 1].placement)) {
            // The index stays put, since the next keyframe slides into this slot and has to be
            // tested against the same predecessor.
            keyframes.erase(keyframes.begin() + static_cast<ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

BubblePlacement BubbleEdits::placement(double x) const {
    if (keyframes.empty()) return {};
    const auto found = keyframeIndexAtOrBefore(x);
    // Reached for times before the first keyframe and for any time that is not finite, positive
    // infinity included.
    if (!found) return keyframes.front().placement;
    const size_t i = *found;
    if (i + 1 == keyframes.size()) return keyframes[i].placement;
    const Keyframe& a = keyframes[i];
    const Keyframe& b = keyframes[i + 1];
    if (b.placement == a.placement) return a.placement;
    // The lookup returns the last keyframe at or before x, so in an ascending list b.t lies after
    // x and the divisor is positive.
    const double f = (x - a.t) / (b.t - a.t);
    const double c = std::clamp(f, 0.0, 1.0);
    // Speed is zero at both ends, so moves start and stop softly: a quarter of the way through the
    // time, the bubble has covered about 0.10 of the distance.
    const double eased = std::isfinite(f) ? c * c * c * (c * (6 * c - 15) + 10) : 0;   // smootherstep
    return a.placement.interpolated(b.placement, eased);
}

std::optional<size_t> BubbleEdits::keyframeIndexAtOrBefore(double t) const {
    if (!std::isfinite(t)) return std::nullopt;
    // Searching from the back lets the last of several equal times win. The test runs before the
    // decrement, so the unsigned index does not wrap inside the loop.
    for (size_t i = keyframes.size(); i-- > 0;) {
        if (keyframes[i].t <= t) return i;
    }
    return std::nullopt;
}

std::optional<size_t> BubbleEdits::keyframeIndexNear(double t, double tolerance) const {
    std::optional<size_t> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < keyframes.size(); ++i) {
        const double distance = std::fabs(keyframes[i].t - t);
        // The strict comparison keeps the earlier keyframe on a tie, and a NaN time matches
        // nothing.
        if (distance <= tolerance && distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

std::vector<std::pair<double, double>> BubbleEdits::transitionRanges() const {
    std::vector<std::pair<double, double>> ranges;
    for (size_t i = 0; i + 1 < keyframes.size(); ++i) {
        if (keyframes[i].placement != keyframes[i + 1].placement) ranges.emplace_back(keyframes[i].t, keyframes[i + 1].t);
    }
    return ranges;
}

void BubbleEdits::propagateChange(const BubblePlacement& from, const BubblePlacement& to, size_t startIndex,
                                  platform::Size aspect) {
    bool centerChanged = !sameCenter(from.center, to.center);
    bool sizeChanged = from.size != to.size;
    bool framingChanged = !sameFraming(from.framing, to.framing);
    // Centre, size and framing each travel on their own and stop for good at the first keyframe
    // holding another value. Changing size 0.2 to 0.3 over 0.2, 0.2, 0.5, 0.2 gives 0.3, 0.3, 0.5,
    // 0.2; the last one stays.
    for (size_t i = startIndex; i < keyframes.size() && (centerChanged || sizeChanged || framingChanged); ++i) {
        BubblePlacement& p = keyframes[i].placement;
        if (centerChanged) {
            if (sameCenter(p.center, from.center)) p.center = to.center;
            else centerChanged = false;
        }
        if (sizeChanged) {
            if (p.size == from.size) p.size = to.size;
            else sizeChanged = false;
        }
        if (framingChanged) {
            if (sameFraming(p.framing, from.framing)) p.framing = to.framing;
            else framingChanged = false;
        }
        p = p.clamped(aspect);
    }
}

std::optional<double> BubbleEdits::moveKeyframe(size_t index, double t) {
    if (index < 1 || index >= keyframes.size() || !std::isfinite(t)) return std::nullopt;
    const double lo = keyframes[index - 1].t + kMinSpacing;
    const double hi = index + 1 < keyframes.size() ? keyframes[index + 1].t - kMinSpacing
                                                   : std::numeric_limits<double>::infinity();
    if (t <= lo) t = lo;
    // Should the neighbours leave too little room, the lower bound wins, so the spacing to the
    // previous keyframe is kept. Staying between the neighbours also means that the list needs no
    // new sort.
    const double upper = hi < lo ? lo : hi;
    if (t > upper) t = upper;
    keyframes[index].t = t;
    return t;
}

void BubbleEdits::removeKeyframe(size_t index, platform::Size aspect) {
    if (index < 1 || index >= keyframes.size()) return;
    size_t removed = index;
    // Removing only a hold would stretch the following move back to the previous keyframe, so the
    // move's target goes instead. For A at 0, A at 2, B at 3, B at 5 and C at 6, removing index 1
    // erases B at 3, turns B at 5 into A, and cleanup leaves A at 0, A at 5 and C at 6.
    if (keyframes[index].placement == keyframes[index - 1].placement && index + 1 < keyframes.size()) removed = index + 1;
    // Copied because the erase below overwrites this slot, while `propagateChange` still needs the
    // old value to recognise the keyframes that held it.
    const BubblePlacement old = keyframes[removed].placement;
    keyframes.erase(keyframes.begin() + static_cast<ptrdiff_t>(removed));
    const BubblePlacement before = keyframes[removed - 1].placement;
    propagateChange(old, before, removed, aspect);
    removeRedundantKeyframes();
}

Json BubbleEdits::toJson() const {
    Json list = Json::array();
    for (const Keyframe& k : keyframes) {
        list.push_back(Json{{"t", numberJson(k.t)}, {"center", pointToJson(k.placement.center)},
                            {"size", numberJson(k.placement.size)}, {"framing", k.placement.framing.toJson()}});
    }
    return Json{{"keyframes", std::move(list)}};
}

Decoded<BubbleEdits> BubbleEdits::fromJson(const Json& v, const std::string& path) {
    NORVALE_TRY(object, platform::ObjectReader::make(v, path));
    NORVALE_TRY(list, object->required<std::vector<Keyframe>>("keyframes", [](const Json& array, const std::string& p) {
        return readArray<Keyframe>(array, p, [](const Json& item, const std::string& ip) -> Decoded<Keyframe> {
            NORVALE_TRY(keyframe, platform::ObjectReader::make(item, ip));
            NORVALE_TRY(t, keyframe->requiredDouble("t"));
            NORVALE_TRY(center, keyframe->required<platform::Point>("center", platform::readPoint));
            NORVALE_TRY(size, keyframe->requiredDouble("size"));
            NORVALE_TRY(framing, keyframe->required<BubbleFraming>("framing", [](const Json& j, const std::string& fp) {
                return BubbleFraming::fromJson(j, fp);
            }));
            return Keyframe{*t, BubblePlacement{*center, *size, *framing}};
        });
    }));
    // Only times are repaired here; the placements go on as read.
    auto normalized = normalizedKeyframes(std::move(list).value());
    if (!normalized) return platform::unexpected(platform::dataCorrupted(object->pathOf("keyframes"), "No keyframes"));
    BubbleEdits edits{std::move(*normalized)};
    edits.removeRedundantKeyframes();
    return edits;
}

}  // namespace norvale
