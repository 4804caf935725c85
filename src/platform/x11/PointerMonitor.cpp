/*
 * A timer on a serial queue samples the pointer and notes when its position changed;
 * secondsSinceMoved() reads that record, while location() asks the X server afresh. The primary
 * display's frame is read once in open() and stays as it was then. The mutex guards only the
 * sampled state.
 */
#include "platform/x11/PointerMonitor.h"

#include "platform/core/HostClock.h"
#include "platform/core/Logger.h"
#include "platform/core/Scheduler.h"
#include "platform/core/SerialQueue.h"
#include "platform/x11/ShareableContent.h"
#include "platform/x11/X11ShareableContent.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <mutex>

namespace norvale::platform {

struct PointerMonitor::Private {
    std::unique_ptr<XcbConnection> connection;
    Rect primaryFrame;   // root coordinates
    SerialQueue queue{std::string(kBundleIdentifier) + ".pointer"};
    TimerHandle timer;

    mutable std::mutex mutex;
    std::optional<Point> lastRoot;   // guarded by mutex
    int64_t movedAtNs = 0;           // guarded by mutex

    std::optional<Point> queryRoot() const {
        const auto cookie = xcb_query_pointer(connection->get(), connection->root());
        XcbReply<xcb_query_pointer_reply_t> reply{xcb_query_pointer_reply(connection->get(), cookie, nullptr)};
        // With the pointer on another X screen the reply's coordinates say nothing about this
        // root.
        if (!reply || !reply->same_screen) return std::nullopt;
        return Point{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
    }

    void sample() {
        // Queried before locking, so a slow server does not hold up secondsSinceMoved().
        const std::optional<Point> p = queryRoot();
        std::lock_guard lock(mutex);
        // The first position is no move. A failed query keeps the last one, so a move during the
        // gap still counts at the next success.
        if (p && lastRoot && (p->x != lastRoot->x || p->y != lastRoot->y)) movedAtNs = hostTimeNs();
        if (p) lastRoot = p;
    }
};

std::unique_ptr<PointerMonitor> PointerMonitor::open() {
    auto d = std::make_shared<Private>();
    d->connection = XcbConnection::open();
    if (!d->connection) return nullptr;
    d->primaryFrame = readDisplayLayout(*d->connection).rootSpace.primaryFrame;
    // Until the first move, idle time counts from here.
    d->movedAtNs = hostTimeNs();
    d->sample();
    // Private owns the queue and timer, so a strong capture could keep it alive through its own
    // timer.
    std::weak_ptr<Private> weak = d;
    d->timer = d->queue.every(kSampleIntervalNs, [weak] {
        if (const auto s = weak.lock()) s->sample();
    });
    return std::unique_ptr<PointerMonitor>(new PointerMonitor(std::move(d)));
}

PointerMonitor::PointerMonitor(std::shared_ptr<Private> p) : d(std::move(p)) {}

PointerMonitor::~PointerMonitor() { d->timer.cancel(); }

std::optional<Point> PointerMonitor::location() const {
    const std::optional<Point> root = d->queryRoot();
    if (!root) return std::nullopt;
    // With the primary display at (1920, 0), root (2000, 100) becomes (80, 100), and a pointer to
    // its left gets a negative x.
    return Point{root->x - d->primaryFrame.origin.x, root->y - d->primaryFrame.origin.y};
}

// As fine as the sampling interval: a pointer that leaves and returns between two samples has not
// moved.
double PointerMonitor::secondsSinceMoved() const {
    std::lock_guard lock(d->mutex);
    return nsToSeconds(hostTimeNs() - d->movedAtNs);
}

double PointerMonitor::mainDisplayHeight() const { return d->primaryFrame.height(); }

}  // namespace norvale::platform
