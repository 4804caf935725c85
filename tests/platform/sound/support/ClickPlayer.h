#pragma once
// Short clicks played on the default sink at known host times: a pacat that stays connected
// with a 10 ms latency, fed 20 ms of a 1 kHz tone at full-scale 0.8 whenever a click is asked
// for, so each is heard within a few milliseconds of being written.

#include "platform/core/HostClock.h"

#include <QProcess>
#include <QThread>

#include <cmath>
#include <vector>

namespace norvale::testing {

class ClickPlayer {
public:
    static constexpr int kSampleRateHz = 48000;
    static constexpr int kClickFrames = kSampleRateHz / 50;

    ClickPlayer() {
        for (int i = 0; i < kClickFrames; ++i) {
            const auto v = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000.0 * i / kSampleRateHz));
            m_click.push_back(v);
            m_click.push_back(v);
        }
    }
    ~ClickPlayer() {
        m_player.closeWriteChannel();
        if (!m_player.waitForFinished(5000)) m_player.kill();
        m_player.waitForFinished(5000);
    }

    // Connects the player; false when it could not be started or never reached the sink.
    bool start() {
        m_player.start(QStringLiteral("pacat"), {"--raw", "--format=float32le", "--rate=48000", "--channels=2",
                                                 "--latency-msec=10", "--client-name=norvale-test-clicks"});
        if (!m_player.waitForStarted(5000)) return false;
        for (int i = 0; i < 250; ++i) {
            QProcess list;
            list.start(QStringLiteral("pactl"), {"list", "sink-inputs"});
            list.waitForFinished(5000);
            if (list.readAllStandardOutput().contains("norvale-test-clicks")) return true;
            QThread::msleep(20);
        }
        return false;
    }
    // Plays a click; returns the host time just before it was handed to the player.
    int64_t click() {
        const int64_t at = platform::hostTimeNs();
        m_player.write(reinterpret_cast<const char*>(m_click.data()), static_cast<qint64>(m_click.size() * sizeof(float)));
        m_player.waitForBytesWritten(5000);
        return at;
    }

private:
    QProcess m_player;
    std::vector<float> m_click;
};

}  // namespace norvale::testing
