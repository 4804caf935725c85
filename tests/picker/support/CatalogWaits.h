#pragma once
// Waiting for the real source catalogue to list what a test put on the X server.

#include "capture/SourceCatalog.h"
#include "support/EventLoop.h"

#include <chrono>
#include <functional>
#include <thread>

namespace norvale::testing {

// Refreshes the catalogue until `done` holds; false when it never does (fifty tries).
inline bool refreshCatalogUntil(SourceCatalog& catalog, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool finished = false;
        catalog.refresh([&](const auto&) { finished = true; });
        if (!pumpUntil([&] { return finished; })) return false;
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The catalogued window of that title, or none.
inline const WindowInfo* listedWindow(const SourceCatalog& catalog, const QString& title) {
    for (const WindowInfo& w : catalog.windows()) {
        if (w.title == title) return &w;
    }
    return nullptr;
}

}  // namespace norvale::testing
