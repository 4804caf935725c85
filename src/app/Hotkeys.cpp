/*
 * Ties the two shortcut names to their default combinations and to the callbacks passed in. The
 * subscriptions sit in one process-wide list, so the latest install decides what both presses do,
 * whoever made the earlier one.
 */
#include "app/Hotkeys.h"

#include "platform/desktop/GlobalShortcuts.h"

#include <vector>

namespace norvale {

namespace {
// The running listeners of the process, replaced by each install.
std::vector<platform::GlobalShortcuts::Subscription>& listeners() {
    static auto* list = new std::vector<platform::GlobalShortcuts::Subscription>();
    return *list;
}
}  // namespace

void declareHotkeys(platform::GlobalShortcuts& shortcuts) {
    using namespace platform;
    shortcuts.declare(kToggleRecordingShortcut, KeyCombination{'r', KeyModifier::control | KeyModifier::alt});
    shortcuts.declare(kTogglePauseShortcut, KeyCombination{'p', KeyModifier::control | KeyModifier::alt});
}

void installHotkeys(platform::GlobalShortcuts& shortcuts, std::function<void()> onToggleRecording,
                    std::function<void()> onTogglePause) {
    declareHotkeys(shortcuts);
    // The old subscriptions go before new ones are made, so the two sets do not listen side by
    // side.
    listeners().clear();
    listeners().push_back(shortcuts.onKeyDown(kToggleRecordingShortcut, std::move(onToggleRecording)));
    listeners().push_back(shortcuts.onKeyDown(kTogglePauseShortcut, std::move(onTogglePause)));
}

}  // namespace norvale
