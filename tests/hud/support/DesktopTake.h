#pragma once
// A take of the left test monitor through the recording session, for tests that show panels
// over a coloured "desktop" window and check the movie never holds them: the take itself, and
// a look at every frame of its screen movie inside that window.

#include "capture/CaptureSourceResolution.h"
#include "capture/ScreenCapture.h"
#include "capture/SourceCatalog.h"
#include "platform/desktop/QtX11.h"
#include "platform/media/AssetReader.h"
#include "platform/x11/X11ShareableContent.h"
#include "recording/RecordingSession.h"
#include "recording/support/RecordingFakes.h"
#include "recording/support/TakeDirectory.h"
#include "session/SessionMedia.h"
#include "support/EventLoop.h"
#include "support/X11TestWindow.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace norvale::testing {

inline void pumpFor(double seconds) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= static_cast<qint64>(seconds * 1000); });
}

// Records the left monitor for about 1.5 s into `folderName` under `dir`. A small window beside
// the desktop moves now and then, so that the picture changes; `step(i)` runs before
// each of its six moves. Fails the test and gives none when the take cannot be made.
inline std::optional<SessionFolder> recordLeftMonitor(const QTemporaryDir& dir, const std::string& folderName,
                                                      const std::function<void(int)>& step = {}) {
    platform::X11ShareableContent provider;
    ResolutionInputs inputs;
    inputs.displays = SourceCatalog::currentDisplays(provider);
    inputs.ownProcessID = static_cast<int32_t>(getpid());
    inputs.rootSpace = provider.displayLayout().rootSpace;
    const auto left = std::find_if(inputs.displays.begin(), inputs.displays.end(),
                                   [](const DisplayInfo& d) { return platform::x11MonitorName(d.id) == QStringLiteral("NV-LEFT"); });
    if (left == inputs.displays.end()) {
        ADD_FAILURE() << "no left monitor";
        return std::nullopt;
    }
    auto resolved = resolveCaptureSource(CaptureSource::display(left->id), provider, inputs);
    if (!resolved) {
        ADD_FAILURE() << description(resolved.error()).toStdString();
        return std::nullopt;
    }
    SessionFolder folder{std::filesystem::path(dir.path().toStdString()) / folderName};
    std::filesystem::create_directories(folder.url);
    RecordingOptions options;
    options.frameRate = 30;
    options.showsCursor = false;
    RecordingSession::Environment env;
    env.makeScreenCapture = [](const ResolvedCaptureSource& src, const RecordingOptions& opts, const CaptureQueues& queues) {
        return std::make_unique<ScreenCapture>(src.filter, src.displayID, src.source.kind(), queues, ScreenStreamSettings::from(src, opts));
    };
    auto session = RecordingSession::make(RecordingRequest{folder, *resolved, options, nullptr, nullptr, std::nullopt, std::nullopt},
                                          std::move(env));
    if (!await(session->prepare()) || !session->start().has_value()) {
        ADD_FAILURE() << "the take does not start";
        return std::nullopt;
    }
    X11TestWindow mover(QStringLiteral("take-mover-%1").arg(getpid()), "#c02020", 1500, 200, 100, 100);
    for (int i = 0; i < 6; ++i) {
        if (step) step(i);
        mover.move(1500 + 30 * (i % 2), 200 + 40 * i);
        pumpFor(0.25);
    }
    const auto stopped = await(session->stop(StopReason::user(), false));
    if (!stopped) {
        ADD_FAILURE() << description(stopped.error()).toStdString();
        return std::nullopt;
    }
    return folder;
}

// Inside `desktop` (less a margin for the encoder's smoothing at its edges) every pixel of every
// frame of the take's screen movie is the desktop's colour `rgb`.
inline void expectOnlyDesktop(const SessionFolder& folder, const platform::Rect& desktop, QRgb rgb) {
    const auto media = SessionMedia::load(folder);
    ASSERT_TRUE(media) << description(media.error()).toStdString();
    auto screen = platform::Asset::open(folder.screenURL().string());
    ASSERT_TRUE(screen);
    auto frames = platform::AssetReader::create(**screen, media->screenTrack);
    ASSERT_TRUE(frames);
    const int x0 = static_cast<int>(desktop.minX()) + 4, y0 = static_cast<int>(desktop.minY()) + 4;
    const int x1 = static_cast<int>(desktop.maxX()) - 4, y1 = static_cast<int>(desktop.maxY()) - 4;
    const auto isDesktop = [rgb](const uint8_t* px) {
        return std::abs(px[2] - qRed(rgb)) < 40 && std::abs(px[1] - qGreen(rgb)) < 40 && std::abs(px[0] - qBlue(rgb)) < 40;
    };
    int frameCount = 0;
    while (auto frame = (*frames)->copyNextSampleBuffer()) {
        const platform::PixelBuffer& p = frame->pixelBuffer();
        ASSERT_GE(p.width(), x1);
        ASSERT_GE(p.height(), y1);
        int foreign = 0;
        int minX = INT_MAX, minY = INT_MAX, maxX = -1, maxY = -1;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = p.planeData(0) + static_cast<size_t>(y) * static_cast<size_t>(p.bytesPerRow(0));
            for (int x = x0; x < x1; ++x) {
                if (isDesktop(row + static_cast<size_t>(x) * 4)) continue;
                ++foreign;
                minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
            }
        }
        EXPECT_EQ(foreign, 0) << "frame " << frameCount << " at " << frame->presentationTime().seconds() << " s: (" << minX << ", "
                              << minY << ")-(" << maxX << ", " << maxY << ")";
        ++frameCount;
    }
    EXPECT_GE(frameCount, 1);
}

}  // namespace norvale::testing
