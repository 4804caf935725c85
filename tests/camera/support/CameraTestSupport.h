#pragma once
// Helpers for tests of the live camera: a pump for the GUI thread, a way to run a coroutine to
// its end, a collector of camera events, and a take's camera sink that keeps what it got.

#include "camera/CameraCaptureEvent.h"
#include "platform/core/EventChannel.h"
#include "recording/CameraRecordingSink.h"
#include "support/EventLoop.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale::testing {

template <class T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into) {
    *into = co_await std::move(task);
}

// Runs `task` on the GUI thread's loop until it returns.
template <class T>
T runToEnd(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    storeInto(std::move(task), result);
    pumpUntil([&] { return result->has_value(); });
    return std::move(**result);
}

// Keeps every event of a channel, in order, from the GUI thread.
class EventCollector {
public:
    explicit EventCollector(platform::EventChannel<CameraCaptureEvent> channel)
        : m_channel(channel), m_events(std::make_shared<std::vector<CameraCaptureEvent>>()) {
        collect(channel, m_events, m_done);
    }
    // Lets the collecting coroutine see the end of a finished channel, so it does not leak.
    ~EventCollector() {
        if (m_channel.isFinished()) pumpUntil([&] { return *m_done; });
    }
    const std::vector<CameraCaptureEvent>& events() const { return *m_events; }
    int count(CameraCaptureEvent::Kind kind) const {
        int n = 0;
        for (const auto& e : *m_events) n += e.kind == kind;
        return n;
    }

private:
    static QCoro::Task<> collect(platform::EventChannel<CameraCaptureEvent> channel, std::shared_ptr<std::vector<CameraCaptureEvent>> into,
                                 std::shared_ptr<bool> done) {
        while (auto event = co_await channel.next()) into->push_back(*event);
        *done = true;
    }
    platform::EventChannel<CameraCaptureEvent> m_channel;
    std::shared_ptr<std::vector<CameraCaptureEvent>> m_events;
    std::shared_ptr<bool> m_done = std::make_shared<bool>(false);
};

class CollectingSink final : public CameraRecordingSink {
public:
    bool appendCameraFrame(const platform::SampleBuffer& frame) override {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_last = frame;
        return false;
    }
    int count() const {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    platform::SampleBuffer last() const {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    platform::SampleBuffer m_last;
};

}  // namespace norvale::testing
