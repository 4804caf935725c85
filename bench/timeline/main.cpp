// The timeline widget in a real window on the X display (run it inside a desktop session or
// the test environment's Xvfb). Each scene prints its own figures next to a peer measured in
// the same run:
//   repaint  an hour-long take (320×180 at 1 fps, a tone) with 1,000 cuts, 200 speed ranges,
//            300 volume ranges, thumbnails and waveform: full repaints at zoom 1 and at a
//            one-minute window, a pan step and a playhead step while playing, each as median
//            and p95 ms next to a same-size widget that only fills its background, and the
//            16.7 ms of a 60 Hz frame;
//   scrub    XTest motion along the ruler every 16 ms over a 60 s 1080p60 take: from each motion
//            to its frame shown (median, p95, frames a second) next to ffmpeg seeking exactly
//            and decoding one frame at the same targets.
// Other source files of this folder add scenes of their own. Arguments: scene names to run
// (default all); NORVALE_BENCH_CACHE names the folder the movies are kept in (default /tmp).
// Build it in Release; run it again under `taskset -c 0,1` for two cores.

#include "support/PeerEncoding.h"
#include "timeline/TimelineBench.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

using namespace norvale;

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "bench_timeline needs an X display\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const char* cacheVariable = std::getenv("NORVALE_BENCH_CACHE");
    const std::filesystem::path cache = cacheVariable ? cacheVariable : std::filesystem::temp_directory_path().string();
    std::set<std::string> wanted(argv + 1, argv + argc);
    std::printf("bench_timeline on %d cores\n", bench::usableCores());
    for (const bench::Scene& scene : bench::scenes()) {
        if (!wanted.empty() && !wanted.count(scene.name)) continue;
        std::printf("\n== %s\n", scene.name.c_str());
        std::fflush(stdout);
        scene.run(cache);
        std::fflush(stdout);
    }
    return 0;
}
