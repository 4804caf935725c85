// The platform stream of a take on X11: frames from the X server's shared-memory grabs and
// system audio from the sound server's monitor of the default sink, reconnected when the sound
// server comes back after going away.

#include "capture/ScreenCapture.h"

#include "platform/core/Logger.h"
#include "platform/sound/PulseSystemAudio.h"
#include "platform/x11/X11ScreenStream.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace norvale {

namespace {

using StreamError = ScreenCapture::StreamError;

const QString kX11Domain = QStringLiteral("org.norvale.Norvale.X11ScreenStream");
const QString kPulseDomain = QStringLiteral("org.norvale.Norvale.PulseSystemAudio");

StreamError streamError(const platform::X11ScreenStream::Error& e) {
    using Code = platform::X11ScreenStream::Error::Code;
    const auto number = static_cast<long>(e.code);
    const QString text = QString::fromStdString(e.description);
    switch (e.code) {
    case Code::sourceUnavailable: return {StreamError::Code::sourceGone, kX11Domain, number, text};
    case Code::connectionFailed:
    case Code::connectionLost:
    case Code::failed: return {StreamError::Code::other, kX11Domain, number, text};
    }
    return {StreamError::Code::other, kX11Domain, number, text};
}

StreamError streamError(const platform::PulseError& e) {
    return {StreamError::Code::other, kPulseDomain, static_cast<long>(e.code), QString::fromStdString(e.description)};
}

platform::X11ScreenStream::Configuration x11Configuration(const platform::ContentFilter& filter,
                                                          const ScreenStreamConfiguration& c) {
    platform::X11ScreenStream::Configuration x;
    if (filter.kind == platform::ContentFilter::Kind::window) {
        x.windowID = filter.windowID;
    } else {
        if (!filter.displayName.isEmpty()) x.monitorName = filter.displayName.toStdString();
        x.displayRect = filter.rootFrame;
        x.sourceRect = c.sourceRect;
        x.excludedWindowIDs = filter.excludedWindowIDs;
        x.excludedProcessIDs.assign(filter.excludedProcessIDs.begin(), filter.excludedProcessIDs.end());
    }
    x.width = static_cast<int>(c.width);
    x.height = static_cast<int>(c.height);
    x.pixelFormat = c.pixelFormat == ScreenStreamSettings::kPixelFormat420v ? platform::PixelFormat::nv12
                                                                            : platform::PixelFormat::bgra;
    x.minimumFrameIntervalNs = std::max<int64_t>(1, c.minimumFrameInterval.nanoseconds());
    x.showsCursor = c.showsCursor;
    x.showsClicks = c.showMouseClicks;
    if (c.queueDepth > 0) x.maximumFramesInFlight = c.queueDepth;
    return x;
}

// The system audio of one stream. When the sound server goes away the picture goes on: the loss
// is reported once, and a new record stream is tried every half second on the control queue
// until the server is back. Everything but the record stream's own handlers runs on the
// control queue.
class SystemAudioFeed : public std::enable_shared_from_this<SystemAudioFeed> {
public:
    static constexpr int64_t kReconnectIntervalNs = 500'000'000;
    // How long a start waits for the sound that plays to reach a new stream: a monitor hears
    // nothing until its sink has played out what it rendered ahead, as much as its players'
    // latency (two seconds for a player that asks for nothing shorter).
    static constexpr int64_t kFirstSoundWaitNs = 2'500'000'000;

    SystemAudioFeed(std::shared_ptr<ScreenCapture::StreamCallbacks> callbacks, const CaptureQueues& queues)
        : m_callbacks(std::move(callbacks)), m_audio(queues.audio), m_control(queues.control) {}

    platform::Expected<void, platform::PulseError> start() {
        m_stream = makeStream();
        return m_stream->start();
    }
    // Calls `flowing` once the sound that plays reaches the stream: at once when nothing plays,
    // at the first sound when something does, after kFirstSoundWaitNs at the latest, or when
    // the feed stops. Control queue; `flowing` runs there.
    void whenFlowing(std::function<void()> flowing) {
        NORVALE_ASSERT_ON(*m_control);
        m_flowing = std::move(flowing);
        std::weak_ptr<SystemAudioFeed> weak = weak_from_this();
        m_flowingDeadline = m_control->after(kFirstSoundWaitNs, [weak] {
            if (auto feed = weak.lock()) feed->flowNow();
        });
        checkFlowing();
    }
    void stop() {
        m_stopped = true;
        m_retry.cancel();
        if (m_stream) m_stream->stop();
        flowNow();
    }

private:
    std::unique_ptr<platform::PulseSystemAudio> makeStream() {
        auto cb = m_callbacks;
        auto audio = m_audio;
        std::weak_ptr<SystemAudioFeed> weak = weak_from_this();
        auto control = m_control;
        auto heard = std::make_shared<std::atomic<bool>>(false);
        auto stream = std::make_unique<platform::PulseSystemAudio>(platform::PulseSystemAudio::Handlers{
            [cb, audio, weak, control, heard](platform::PulseSystemAudio::Chunk chunk) {
                audio->async([cb, chunk = std::move(chunk)] {
                    cb->audio(platform::SampleBuffer::audio(chunk.samples, platform::MediaTime::fromNanoseconds(chunk.hostTimeNs)));
                });
                if (!heard->exchange(true)) {
                    control->async([weak] {
                        if (auto feed = weak.lock()) feed->heard();
                    });
                }
            },
            [weak, control](platform::PulseError e) {
                // The record stream's own thread: hop, and tear it down from the control queue.
                const int64_t at = platform::hostTimeNs();
                control->async([weak, e = std::move(e), at] {
                    if (auto feed = weak.lock()) feed->lost(e, at);
                });
            }});
        stream->setPlayingHandler([weak, control](bool playing) {
            control->async([weak, playing] {
                if (auto feed = weak.lock()) feed->playingChanged(playing);
            });
        });
        return stream;
    }

    void heard() {
        NORVALE_ASSERT_ON(*m_control);
        m_heard = true;
        checkFlowing();
    }
    void playingChanged(bool playing) {
        NORVALE_ASSERT_ON(*m_control);
        if (m_stopped) return;
        m_playing = playing;
        if (m_callbacks->audioPlaying) m_callbacks->audioPlaying(playing);
        checkFlowing();
    }
    void checkFlowing() {
        if (m_heard || (m_playing && !*m_playing)) flowNow();
    }
    void flowNow() {
        m_flowingDeadline.cancel();
        if (auto flowing = std::exchange(m_flowing, nullptr)) flowing();
    }

    void lost(const platform::PulseError& error, int64_t atNs) {
        NORVALE_ASSERT_ON(*m_control);
        if (m_stopped) return;
        platform::logError(lcCapture(), QStringLiteral("System audio stopped: %1; reconnecting")
                                            .arg(QString::fromStdString(error.description)));
        if (m_callbacks->audioInterrupted) m_callbacks->audioInterrupted(atNs);
        if (m_stream) m_stream->stop();
        m_stream.reset();
        scheduleReconnect();
    }
    void scheduleReconnect() {
        std::weak_ptr<SystemAudioFeed> weak = weak_from_this();
        m_retry = m_control->after(kReconnectIntervalNs, [weak] {
            if (auto feed = weak.lock()) feed->reconnect();
        });
    }
    void reconnect() {
        NORVALE_ASSERT_ON(*m_control);
        if (m_stopped || m_stream) return;
        auto stream = makeStream();
        if (auto started = stream->start(); !started) {
            stream->stop();
            scheduleReconnect();
            return;
        }
        m_stream = std::move(stream);
        platform::logNotice(lcCapture(), QStringLiteral("System audio reconnected"));
    }

    const std::shared_ptr<ScreenCapture::StreamCallbacks> m_callbacks;
    const std::shared_ptr<platform::SerialQueue> m_audio;
    const std::shared_ptr<platform::SerialQueue> m_control;
    std::unique_ptr<platform::PulseSystemAudio> m_stream;
    platform::TimerHandle m_retry;
    bool m_stopped = false;
    std::optional<bool> m_playing;   // as the stream last told
    bool m_heard = false;            // the first stream's first sound came
    std::function<void()> m_flowing;
    platform::TimerHandle m_flowingDeadline;
};

class X11Stream final : public ScreenCapture::Stream {
public:
    X11Stream(const platform::ContentFilter& filter, const ScreenStreamConfiguration& configuration,
              const CaptureQueues& queues, ScreenCapture::StreamCallbacks callbacks)
        : m_callbacks(std::make_shared<ScreenCapture::StreamCallbacks>(std::move(callbacks))),
          m_configuration(x11Configuration(filter, configuration)) {
        auto cb = m_callbacks;
        auto screen = queues.screen;
        auto stopOnce = std::make_shared<std::once_flag>();
        auto stopped = [cb, stopOnce](StreamError e) { std::call_once(*stopOnce, [&] { cb->stopped(std::move(e)); }); };
        m_video = std::make_unique<platform::X11ScreenStream>(
            m_configuration,
            platform::X11ScreenStream::Handlers{
                [cb, screen](platform::X11ScreenStream::Frame frame) {
                    screen->async([cb, frame = std::move(frame)] {
                        cb->frame(platform::SampleBuffer::video(frame.pixels,
                                                                platform::MediaTime::fromNanoseconds(frame.hostTimeNs)),
                                  ScreenCapture::FrameStatus::complete);
                    });
                },
                [stopped](platform::X11ScreenStream::Error e) { stopped(streamError(e)); },
                [cb](platform::Rect rect) { cb->displayChanged(rect.size); }});
        if (configuration.capturesAudio) m_audio = std::make_shared<SystemAudioFeed>(m_callbacks, queues);
    }
    ~X11Stream() override { halt(); }

    void startCapture(ScreenCapture::Completion completion) override {
        // The sound first: a new monitor may take as long as its sink's latency to hear
        // anything, and that wait runs while the picture starts.
        if (m_audio) {
            if (auto started = m_audio->start(); !started) {
                m_audio->stop();
                return completion(streamError(started.error()));
            }
        }
        if (auto started = m_video->start(); !started) {
            if (m_audio) m_audio->stop();
            return completion(streamError(started.error()));
        }
        if (!m_audio) return completion(std::nullopt);
        // The start completes once the sound that plays is coming, or when the stream is
        // stopped first.
        m_audio->whenFlowing([completion] { completion(std::nullopt); });
    }
    void stopCapture(ScreenCapture::Completion completion) override {
        halt();
        completion(std::nullopt);
    }
    void updateContentFilter(const platform::ContentFilter&, ScreenCapture::Completion completion) override {
        m_video->reapplyFilter();
        completion(std::nullopt);
    }
    void updateConfiguration(const ScreenStreamConfiguration& configuration,
                             ScreenCapture::Completion completion) override {
        platform::X11ScreenStream::Configuration changed = m_configuration;
        changed.sourceRect = configuration.sourceRect;
        changed.showsCursor = configuration.showsCursor;
        changed.showsClicks = configuration.showMouseClicks;
        changed.minimumFrameIntervalNs = std::max<int64_t>(1, configuration.minimumFrameInterval.nanoseconds());
        m_configuration = changed;
        m_video->updateConfiguration(std::move(changed));
        completion(std::nullopt);
    }

private:
    void halt() {
        if (m_audio) m_audio->stop();
        m_video->stop();
    }

    const std::shared_ptr<ScreenCapture::StreamCallbacks> m_callbacks;
    platform::X11ScreenStream::Configuration m_configuration;
    std::unique_ptr<platform::X11ScreenStream> m_video;
    std::shared_ptr<SystemAudioFeed> m_audio;
};

}  // namespace

ScreenCapture::StreamFactory ScreenCapture::x11StreamFactory() {
    return [](const platform::ContentFilter& filter, const ScreenStreamConfiguration& configuration,
              const CaptureQueues& queues, StreamCallbacks callbacks)
               -> platform::Expected<std::unique_ptr<Stream>, StreamError> {
        return std::unique_ptr<Stream>(std::make_unique<X11Stream>(filter, configuration, queues, std::move(callbacks)));
    };
}

}  // namespace norvale
