#pragma once
// A scripted desktop behind the shareable-content seam: tests set what it reports and send
// change notifications by hand. Safe to read from the catalogue's queue while a test sets it.

#include "platform/x11/ShareableContentProviding.h"
#include "support/EventLoop.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace norvale::testing {

class FakeShareableContent final : public platform::ShareableContentProviding {
public:
    // Every later read returns this, unless one-shot answers are queued.
    void setContent(platform::Expected<platform::ShareableContent, platform::ContentError> content);
    // Answers for the next reads, in order, before falling back on setContent's.
    void queueContent(platform::Expected<platform::ShareableContent, platform::ContentError> content);
    void setLayout(platform::DisplayLayout layout);

    platform::Expected<platform::ShareableContent, platform::ContentError> shareableContent() override;
    platform::DisplayLayout displayLayout() override;
    std::unique_ptr<platform::ContentWatch> watch(std::function<void(platform::ContentChange)> onChange) override;

    // Tells every live watch about `change` (GUI thread).
    void send(platform::ContentChange change);
    int watchesMade() const;
    int liveWatches() const;
    int contentReads() const;

private:
    struct Listener {
        std::function<void(platform::ContentChange)> onChange;
    };
    class Watch;

    mutable std::mutex m_mutex;
    platform::Expected<platform::ShareableContent, platform::ContentError> m_content{platform::ShareableContent{}};
    std::deque<platform::Expected<platform::ShareableContent, platform::ContentError>> m_queued;
    platform::DisplayLayout m_layout;
    std::vector<std::weak_ptr<Listener>> m_listeners;
    int m_watchesMade = 0;
    int m_contentReads = 0;
};

// Runs the event loop for a moment, so that anything already posted gets delivered.
void pumpEvents();

}  // namespace norvale::testing
