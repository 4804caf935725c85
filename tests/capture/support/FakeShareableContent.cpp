/*
 * Answers the provider interface from values set by the test: a read takes the oldest queued
 * answer first and the standing content once the queue is empty. Watches are tracked through weak
 * references, so dropping the returned watch is all it takes to unsubscribe, and changes go out
 * only when send is called. One mutex guards the answers, the listeners and the counters, but it
 * is never held while a listener runs.
 */
#include "FakeShareableContent.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace norvale::testing {

// Holds the lasting strong reference to its listener; the fake keeps only a weak one, which
// expires with the watch.
class FakeShareableContent::Watch final : public platform::ContentWatch {
public:
    explicit Watch(std::shared_ptr<Listener> listener) : m_listener(std::move(listener)) {}

private:
    std::shared_ptr<Listener> m_listener;
};

void FakeShareableContent::setContent(platform::Expected<platform::ShareableContent, platform::ContentError> content) {
    std::lock_guard lock(m_mutex);
    m_content = std::move(content);
}

void FakeShareableContent::queueContent(platform::Expected<platform::ShareableContent, platform::ContentError> content) {
    std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(content));
}

void FakeShareableContent::setLayout(platform::DisplayLayout layout) {
    std::lock_guard lock(m_mutex);
    m_layout = std::move(layout);
}

platform::Expected<platform::ShareableContent, platform::ContentError> FakeShareableContent::shareableContent() {
    std::lock_guard lock(m_mutex);
    ++m_contentReads;
    if (!m_queued.empty()) {
        auto next = std::move(m_queued.front());
        m_queued.pop_front();
        return next;
    }
    return m_content;
}

platform::DisplayLayout FakeShareableContent::displayLayout() {
    std::lock_guard lock(m_mutex);
    return m_layout;
}

std::unique_ptr<platform::ContentWatch> FakeShareableContent::watch(std::function<void(platform::ContentChange)> onChange) {
    auto listener = std::make_shared<Listener>(Listener{std::move(onChange)});
    std::lock_guard lock(m_mutex);
    ++m_watchesMade;
    // Expired entries stay in this list; send and liveWatches skip them.
    m_listeners.push_back(listener);
    return std::make_unique<Watch>(listener);
}

void FakeShareableContent::send(platform::ContentChange change) {
    // Listeners are collected under the lock and called after it is released, since a callback
    // that reads the content would otherwise deadlock on the mutex. The strong references also
    // keep a listener alive if its watch is dropped during the loop.
    std::vector<std::shared_ptr<Listener>> live;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& weak : m_listeners) {
            if (auto l = weak.lock()) live.push_back(l);
        }
    }
    for (const auto& l : live) l->onChange(change);
}

int FakeShareableContent::watchesMade() const {
    std::lock_guard lock(m_mutex);
    return m_watchesMade;
}

int FakeShareableContent::liveWatches() const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& weak : m_listeners) n += weak.expired() ? 0 : 1;
    return n;
}

int FakeShareableContent::contentReads() const {
    std::lock_guard lock(m_mutex);
    return m_contentReads;
}

void pumpEvents() {
    QElapsedTimer timer;
    timer.start();
    // The loop runs for the full 50 ms even when idle, giving other threads time to post; the
    // sleep keeps it from spinning.
    while (timer.elapsed() < 50) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

}  // namespace norvale::testing
