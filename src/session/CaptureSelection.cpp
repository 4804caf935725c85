/*
 * Hashes a selection from the same fields that its equality compares.
 */
#include "session/CaptureSelection.h"

#include "session/ValueHash.h"

#include <functional>

namespace norvale {

size_t hashValue(const CaptureSelection& selection) {
    using detail::hashCombine;
    size_t h = hashValue(selection.source);
    h = hashCombine(h, std::hash<uint32_t>{}(selection.displayID));
    // Equality standardizes both rectangles, so the hash must as well, or equal selections could
    // hash differently and be missed in a hash table.
    h = hashCombine(h, detail::hashRect(selection.screenRect.standardized()));
    h = hashCombine(h, std::hash<std::string>{}(selection.title));
    // The presence flag keeps "absent" apart from any present text.
    h = hashCombine(h, selection.appBundleID ? 1 : 0);
    if (selection.appBundleID) h = hashCombine(h, std::hash<std::string>{}(*selection.appBundleID));
    return h;
}

}  // namespace norvale
