/*
 * Supplies a Haptics object that ignores every pattern, so callers need no platform check.
 */
#include "platform/desktop/Haptics.h"

namespace norvale::platform {

namespace {

class NoHaptics final : public Haptics {
public:
    void perform(Pattern) override {}
};

}  // namespace

std::unique_ptr<Haptics> makeSystemHaptics() { return std::make_unique<NoHaptics>(); }

}  // namespace norvale::platform
