#pragma once
// Reads the live microphone's events on the GUI thread, as its owner does, and describes them
// in short words for test expectations ("deviceChanged sine_input").

#include "audio/AudioCaptureEvent.h"
#include "platform/core/EventChannel.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

namespace norvale::test {

inline std::string describe(const AudioCaptureEvent& event) {
    using K = AudioCaptureEvent::Kind;
    switch (event.kind) {
    case K::noise: return "noise " + event.noise.toJson().dump();
    case K::deviceChanged: return "deviceChanged " + (event.device ? event.device->id.toStdString() : std::string("-"));
    case K::bluetoothInput: return "bluetoothInput " + (event.name ? event.name->toStdString() : std::string("-"));
    case K::voiceIsolation: return std::string("voiceIsolation ") + (event.isAvailable ? "available" : "unavailable");
    case K::failed: return "failed";
    case K::deviceLost: return "deviceLost";
    }
    return "?";
}

class CaptureEventLog {
public:
    explicit CaptureEventLog(platform::EventChannel<AudioCaptureEvent> channel)
        : m_channel(channel), m_events(std::make_shared<std::vector<AudioCaptureEvent>>()), m_task(collect(channel, m_events)) {}
    // The reader goes with the log: finishing the channel lets its coroutine end.
    ~CaptureEventLog() {
        m_channel.finish();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    CaptureEventLog(const CaptureEventLog&) = delete;
    CaptureEventLog& operator=(const CaptureEventLog&) = delete;

    // Everything sent so far (a posted resume reaches the reader in one pass of the loop).
    std::vector<std::string> take() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        std::vector<std::string> out;
        for (const auto& e : *m_events) out.push_back(describe(e));
        m_events->clear();
        return out;
    }

private:
    static QCoro::Task<> collect(platform::EventChannel<AudioCaptureEvent> channel,
                                 std::shared_ptr<std::vector<AudioCaptureEvent>> events) {
        while (auto event = co_await channel.next()) events->push_back(*event);
    }

    platform::EventChannel<AudioCaptureEvent> m_channel;
    std::shared_ptr<std::vector<AudioCaptureEvent>> m_events;
    QCoro::Task<> m_task;
};

}  // namespace norvale::test
