#pragma once
// Puts our managed panels that should be on every desktop back onto the current one after each
// change of desktop or of the monitors. Override-redirect panels are on every desktop anyway;
// a managed panel can be left behind when the window manager does not honour "all desktops".
// Clearing the all-desktops bit and setting it again on a later turn of the event loop lands
// the panel on the current desktop first. GUI thread only.
//
// A panel's wish to be on every desktop is the `kCanJoinAllSpaces` bit of its QWindow property
// `kCollectionBehaviorProperty`; `Desktop` reads and moves windows on the desktop.

#include "platform/x11/ShareableContentProviding.h"

#include <QVariant>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale::platform {
class X11Desktop;
}

namespace norvale {

class SpaceRejoiner {
public:
    static constexpr uint32_t kCanJoinAllSpaces = 1u << 0;
    static constexpr const char* kCollectionBehaviorProperty = "norvaleCollectionBehavior";

    struct Desktop {
        // Whether the window shows on the current desktop.
        std::function<bool(QWindow*)> isOnActiveSpace;
        // Puts the window on every desktop, or on the current one only.
        std::function<void(QWindow*, bool allDesktops)> setOnAllDesktops;
        // The windows to consider, in order (default: the application's top-level windows).
        std::function<QWindowList()> windows;
    };

    // The desktop of the X server the application's windows live on (their native handles are
    // X window ids), read and moved through the window manager.
    static Desktop x11Desktop(std::shared_ptr<platform::X11Desktop> desktop);

    // `content` is not owned and outlives the rejoiner.
    SpaceRejoiner(platform::ShareableContentProviding& content, Desktop desktop);
    ~SpaceRejoiner();
    SpaceRejoiner(const SpaceRejoiner&) = delete;
    SpaceRejoiner& operator=(const SpaceRejoiner&) = delete;

    // Watches desktop and monitor changes; a second call does nothing.
    void start();
    // Moves the stray panels now.
    void rejoinActiveSpace();

    static uint32_t collectionBehavior(const QWindow* window);
    // Stores the behaviour and applies its all-desktops bit.
    void setCollectionBehavior(QWindow* window, uint32_t behavior);

private:
    platform::ShareableContentProviding& m_content;   // not owned
    const Desktop m_desktop;
    std::unique_ptr<platform::ContentWatch> m_spaceObserver;
    std::unique_ptr<platform::ContentWatch> m_screenObserver;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);   // restoring tasks hold it weakly
};

}  // namespace norvale
