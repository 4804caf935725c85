// Times the catalogue's reads against a running X server with a window manager: the monitor
// layout, the whole shareable content (every client window's properties, batched into one
// round trip per kind of request), and turning it into the picker's windows and Spaces. The
// peer is `wmctrl -l -G -p -x`, which reads the same properties of every client window, one
// request at a time, in a process of its own. Run it under the test environment:
//   source scripts/test-env.sh; norvale_start_test_env; build-rel/bench/source_catalog/bench_source_catalog

#include "capture/DisplayIdentity.h"
#include "capture/PublicSpacesProvider.h"
#include "capture/WindowSnapshot.h"
#include "platform/core/HostClock.h"
#include "platform/x11/X11ShareableContent.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace norvale;

namespace {

constexpr int kWindows = 24;
constexpr int kRounds = 60;

struct Figures {
    double medianMs;
    double p95Ms;
};

Figures measure(int rounds, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const int64_t start = platform::hostTimeNs();
        work();
        ms.push_back(platform::nsToSeconds(platform::hostTimeNs() - start) * 1000);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

void print(const char* name, Figures f) { std::printf("%-44s median %7.3f ms   p95 %7.3f ms\n", name, f.medianMs, f.p95Ms); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display with a window manager (scripts/test-env.sh)\n");
        return 1;
    }
    std::vector<std::unique_ptr<QProcess>> windows;
    for (int i = 0; i < kWindows; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(QStringLiteral("xmessage"), {QStringLiteral("-title"), QStringLiteral("bench %1").arg(i),
                                              QStringLiteral("-geometry"),
                                              QStringLiteral("300x200+%1+%2").arg(40 * i).arg(20 * i), QStringLiteral("bench")});
        p->waitForStarted();
        windows.push_back(std::move(p));
    }
    platform::X11ShareableContent provider;
    for (int tries = 0; tries < 500; ++tries) {
        auto content = provider.shareableContent();
        if (content && static_cast<int>(content->windows.size()) >= kWindows) break;
        usleep(10'000);
    }
    const auto content = provider.shareableContent();
    if (!content) {
        std::fprintf(stderr, "couldn't read the content\n");
        return 1;
    }
    std::printf("%zu monitors, %zu client windows\n", content->layout.displays.size(), content->windows.size());

    print("monitor layout (RandR)", measure(kRounds, [&] { (void)provider.displayLayout(); }));
    print("shareable content (monitors + every window)", measure(kRounds, [&] { (void)provider.shareableContent(); }));
    const std::vector<DisplayInfo> displays = displaysOf(content->layout);
    const WindowList list = windowListOf(*content);
    const PublicSpacesProvider spaces;
    print("picker windows + Spaces from one read", measure(kRounds, [&] {
              const auto picked = WindowSnapshot::pickerWindows(list.snapshots, list.order, displays, getpid(), list.rootSpace);
              (void)spaces.spaces(displays, picked);
          }));
    print("peer: wmctrl -l -G -p -x (own process)", measure(kRounds / 3, [] {
              QProcess p;
              p.start(QStringLiteral("wmctrl"), {QStringLiteral("-l"), QStringLiteral("-G"), QStringLiteral("-p"), QStringLiteral("-x")});
              p.waitForFinished();
          }));

    for (auto& p : windows) {
        p->kill();
        p->waitForFinished();
    }
    return 0;
}
