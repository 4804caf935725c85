#include "platform/x11/X11FrameComposer.h"

#include "platform/x11/RawButtonPresses.h"

#include "platform/core/Logger.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace norvale::platform {

namespace {

// Whether windows are to be left out of the picture: only a display or an area has others.
bool leavesWindowsOut(const X11ScreenStream::Configuration& cfg) {
    return !cfg.windowID && (!cfg.excludedWindowIDs.empty() || !cfg.excludedProcessIDs.empty());
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionClose>;

// Integer rectangle in root pixels.
struct IRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool operator==(const IRect&) const = default;
    IRect translated(int dx, int dy) const { return {x + dx, y + dy, w, h}; }
    IRect united(const IRect& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return {x0, y0, std::max(x + w, o.x + o.w) - x0, std::max(y + h, o.y + o.h) - y0};
    }
    IRect intersected(const IRect& o) const {
        const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const int x1 = std::min(x + w, o.x + o.w), y1 = std::min(y + h, o.y + o.h);
        return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
    }
};

IRect toIRect(const Rect& r) {
    const Rect i = r.standardized().integral();
    return {static_cast<int>(i.minX()), static_cast<int>(i.minY()), static_cast<int>(i.width()),
            static_cast<int>(i.height())};
}

// One System V shared-memory segment attached to the X server, grown on demand and reused.
class ShmSegment {
public:
    explicit ShmSegment(xcb_connection_t* c) : m_c(c) {}
    ~ShmSegment() { release(); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;

    bool ensure(size_t bytes) {
        if (bytes <= m_size && m_addr) return true;
        release();
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(m_c);
        Reply<xcb_generic_error_t> err{xcb_request_check(m_c, xcb_shm_attach_checked(m_c, seg, id, 0))};
        // The segment is freed once both sides detach; marking it now means a crash cannot
        // leak it.
        shmctl(id, IPC_RMID, nullptr);
        if (err) {
            shmdt(addr);
            return false;
        }
        m_seg = seg;
        m_addr = static_cast<uint8_t*>(addr);
        m_size = bytes;
        return true;
    }
    xcb_shm_seg_t seg() const { return m_seg; }
    uint8_t* data() const { return m_addr; }
    size_t size() const { return m_size; }
    // Writes every page of a fresh segment, so that the first picture's copies meet pages that
    // already exist instead of faulting each one in.
    void faultIn() const {
        if (m_addr) std::memset(m_addr, 0, m_size);
    }

private:
    void release() {
        if (!m_addr) return;
        xcb_shm_detach(m_c, m_seg);
        xcb_flush(m_c);
        shmdt(m_addr);
        m_addr = nullptr;
        m_size = 0;
    }
    xcb_connection_t* m_c;
    xcb_shm_seg_t m_seg = 0;
    uint8_t* m_addr = nullptr;
    size_t m_size = 0;
};

struct Click {
    int x;
    int y;
    int64_t atNs;
};

constexpr int64_t kClickMarkNs = 400'000'000;      // a mark fades out over this time
constexpr int kClickRadius = 18;
constexpr int kClickThickness = 4;
// Our windows sit below a window manager's frame, sometimes below a wrapper of a toolkit too.
constexpr int kClassifyDepth = 6;
// Past this many damaged rectangles, reading their bounding box costs less than reading each.
constexpr size_t kMaxDamageRects = 24;

X11FrameComposer::PixelRect toPixelRect(const IRect& r) { return {r.x, r.y, r.w, r.h}; }

// The pointer as XFixes last reported it.
struct CursorImage {
    IRect rootRect;   // where its picture lies, root pixels
    uint32_t serial = 0;
    std::vector<uint32_t> argb;   // premultiplied
    bool operator==(const CursorImage& o) const { return rootRect == o.rootRect && serial == o.serial; }
};

}  // namespace

struct X11FrameComposer::Private {
    ConnectionPtr connection;
    xcb_window_t root = 0;
    int rootWidth = 0;
    int rootHeight = 0;
    bool composite = false;
    bool xfixes = false;
    bool xinput = false;
    uint8_t xinputOpcode = 0;
    bool randr = false;
    bool damageExt = false;
    uint8_t damageFirstEvent = 0;
    bool shape = false;
    xcb_atom_t pidAtom = 0;
    xcb_atom_t rootPixmapAtom = 0;
    xcb_atom_t compositingManagerAtom = 0;   // owned by a running compositing manager
    std::unique_ptr<ShmSegment> picture;   // the grabbed area; kept between grabs
    std::unique_ptr<ShmSegment> scratch;   // damaged pieces and pieces of window pixmaps
    std::unordered_map<uint32_t, bool> excludedByWindow;   // top-level window → left out
    std::unordered_map<xcb_atom_t, std::string> atomNames;
    bool subwindowsRedirected = false;
    std::optional<xcb_window_t> redirectedWindow;
    bool rootEventsSelected = false;
    bool clicksSelected = false;
    std::deque<Click> clicks;

    // Damage of the drawable the picture comes from (the root, or the recorded window's frame).
    // Each report names a part newly damaged since the last grab that took the damage away;
    // drawing where damage is already recorded is not reported again. The reports say where,
    // so drawing outside the picture (another monitor, a window beside a region) is told from
    // drawing in it without asking the server.
    xcb_damage_damage_t damage = 0;
    xcb_drawable_t damageDrawable = 0;
    // The picture in the damaged drawable's pixels as last grabbed; none before the first grab.
    std::optional<IRect> damageWatch;
    // The parts of the picture reported damaged since the last grab (the drawable's pixels).
    std::vector<IRect> damagedParts;
    bool damaged = false;        // some of the picture was reported damaged since the last grab
    // Drawing below our windows never reaches the root, so the windows there are watched on
    // their own; set when one of them changed, moved, or any window was restacked.
    std::unordered_map<xcb_window_t, xcb_damage_damage_t> belowDamage;
    bool holesStale = false;
    // An unmanaged window the size of the root, off screen, whose background is its parent's:
    // its own storage holds the root's background (a plain colour or a tile) wherever it comes
    // from, for desktops that publish no wallpaper pixmap. Made when first needed.
    xcb_window_t backdrop = 0;
    int backdropWidth = 0;
    int backdropHeight = 0;
    bool needsWhole = true;      // the next grab reads everything
    bool valid = false;          // `picture` holds the picture of `lastArea`
    IRect lastArea;

    // The recorded window and the frame its window manager put it in.
    xcb_window_t client = 0;
    xcb_window_t frame = 0;
    bool frameStale = true;

    std::optional<CursorImage> cursor;          // inside the last grabbed area, if shown
    std::optional<CursorImage> previousCursor;
    bool hadClicks = false;
    bool warnedNoComposite = false;

    xcb_connection_t* c() const { return connection.get(); }
    Error lost() const { return {Error::Code::connectionLost, "The connection to the X server was lost."}; }
    bool broken() const { return xcb_connection_has_error(c()) != 0; }

    xcb_atom_t internAtom(const char* name) {
        auto cookie = xcb_intern_atom(c(), 0, static_cast<uint16_t>(std::strlen(name)), name);
        Reply<xcb_intern_atom_reply_t> r{xcb_intern_atom_reply(c(), cookie, nullptr)};
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    const std::string& atomName(xcb_atom_t atom) {
        auto it = atomNames.find(atom);
        if (it != atomNames.end()) return it->second;
        Reply<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(c(), xcb_get_atom_name(c(), atom), nullptr)};
        std::string name = r ? std::string(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
                             : std::string();
        return atomNames.emplace(atom, std::move(name)).first->second;
    }

    void handleEvents(int64_t nowNs, bool leavesOut);
    void selectClicks();
    void selectRootEvents();
    void watchDamage(xcb_drawable_t drawable);
    void noteDamage(const IRect& part);
    // Takes the damage away, in the server too; returns the parts of the picture it held.
    std::vector<IRect> takeDamage();
    std::optional<xcb_window_t> frameOf(xcb_window_t window);
    void classify(const std::vector<xcb_window_t>& windows, const X11ScreenStream::Configuration& cfg);
    // Paints over our windows where they meet `changed` (root pixels), or wholly when what lies
    // below them may have changed; returns what it painted beyond `changed`.
    std::vector<IRect> paintExclusions(const IRect& area, const std::vector<IRect>& changed,
                                       const X11ScreenStream::Configuration& cfg);
    void watchBelow(const std::vector<xcb_window_t>& windows);
    // Paints `part` with the desktop as it shows where no window is; `covered` are the
    // rectangles of the windows shown now, ours included.
    void paintBackground(const IRect& area, const IRect& part, const std::vector<IRect>& covered);
    // Paints `part` from the root's own background; false when it could not.
    bool paintRootBackground(const IRect& area, const IRect& part);
    // A compositing manager draws the desktop itself where no window is (often not in the
    // root's own background); the colour it shows at a point near `part` that no window
    // covers, or none.
    std::optional<uint32_t> composedDesktopPixel(const IRect& part, const std::vector<IRect>& covered);
    void fill(const IRect& area, const IRect& part, uint32_t pixel);
    // False when it could not paint all of `part` (the pixmap does not cover it or could not be read).
    bool blitPixmap(xcb_drawable_t pixmap, const IRect& pixmapRect, const IRect& area, const IRect& part);
    // Reads `rects` (drawable pixels, each inside the picture) of `drawable` into the picture,
    // whose corner lies at `origin` of the drawable.
    bool readPieces(xcb_drawable_t drawable, int originX, int originY, const IRect& area, const std::vector<IRect>& rects);
    void readCursor();
    // A shaped window's storage holds whatever lies outside its shape: there the picture shows
    // what the screen shows beside the window. `border` is the window's border width. Returns
    // the part of the picture that changed (area pixels), empty when none did.
    IRect showBeneathShape(const IRect& area, int border);
};

X11FrameComposer::X11FrameComposer(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11FrameComposer::~X11FrameComposer() {
    if (!d || !d->connection) return;
    if (d->damage) xcb_damage_destroy(d->c(), d->damage);
    if (d->backdrop) xcb_destroy_window(d->c(), d->backdrop);
    if (d->redirectedWindow)
        xcb_composite_unredirect_window(d->c(), *d->redirectedWindow, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    if (d->subwindowsRedirected)
        xcb_composite_unredirect_subwindows(d->c(), d->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    d->picture.reset();
    d->scratch.reset();
    xcb_flush(d->c());
}

Expected<std::unique_ptr<X11FrameComposer>, X11FrameComposer::Error> X11FrameComposer::connect(
    const std::string& displayName) {
    auto p = std::make_unique<Private>();
    int screenNumber = 0;
    p->connection.reset(xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber));
    if (!p->connection || xcb_connection_has_error(p->c()))
        return unexpected(Error{Error::Code::connectionFailed, "Couldn’t connect to the X server."});
    xcb_connection_t* c = p->c();
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return unexpected(Error{Error::Code::connectionFailed, "The X server has no such screen."});
    p->root = it.data->root;
    p->rootWidth = it.data->width_in_pixels;
    p->rootHeight = it.data->height_in_pixels;

    for (xcb_extension_t* ext :
         {&xcb_shm_id, &xcb_composite_id, &xcb_xfixes_id, &xcb_input_id, &xcb_randr_id, &xcb_damage_id, &xcb_shape_id})
        xcb_prefetch_extension_data(c, ext);
    const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!shm || !shm->present)
        return unexpected(Error{Error::Code::connectionFailed, "The X server offers no shared memory (MIT-SHM)."});

    const auto* comp = xcb_get_extension_data(c, &xcb_composite_id);
    if (comp && comp->present) {
        Reply<xcb_composite_query_version_reply_t> v{
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr)};
        p->composite = v && (v->major_version > 0 || v->minor_version >= 2);
    }
    const auto* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && fixes->present) {
        Reply<xcb_xfixes_query_version_reply_t> v{
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr)};
        p->xfixes = v != nullptr;
    }
    if (const std::optional<uint8_t> opcode = xinput2Opcode(c)) {
        p->xinput = true;
        p->xinputOpcode = *opcode;
    }
    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> v{
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)};
        p->randr = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    const auto* damage = xcb_get_extension_data(c, &xcb_damage_id);
    if (damage && damage->present && p->xfixes) {
        // The extension answers nothing until the client has said which version it speaks.
        Reply<xcb_damage_query_version_reply_t> v{
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr)};
        p->damageExt = v != nullptr;
        p->damageFirstEvent = damage->first_event;
    }
    const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
    p->shape = shape && shape->present;
    p->pidAtom = p->internAtom("_NET_WM_PID");
    p->rootPixmapAtom = p->internAtom("_XROOTPMAP_ID");
    p->compositingManagerAtom = p->internAtom(("_NET_WM_CM_S" + std::to_string(screenNumber)).c_str());
    p->picture = std::make_unique<ShmSegment>(c);
    p->scratch = std::make_unique<ShmSegment>(c);
    return std::unique_ptr<X11FrameComposer>(new X11FrameComposer(std::move(p)));
}

bool X11FrameComposer::hasComposite() const { return d->composite; }
bool X11FrameComposer::hasDamage() const { return d->damageExt; }

void X11FrameComposer::forgetWindowClassification() {
    d->excludedByWindow.clear();
    d->needsWhole = true;
}

Expected<void, X11FrameComposer::Error> X11FrameComposer::refreshRootSize() {
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(d->c(), xcb_get_geometry(d->c(), d->root), nullptr)};
    if (!g) return unexpected(d->lost());
    d->rootWidth = g->width;
    d->rootHeight = g->height;
    return {};
}

Expected<std::optional<Rect>, X11FrameComposer::Error> X11FrameComposer::monitorRect(const std::string& name) {
    auto geometry = xcb_get_geometry(d->c(), d->root);
    std::optional<xcb_randr_get_monitors_cookie_t> monitors;
    if (d->randr) monitors = xcb_randr_get_monitors(d->c(), d->root, 1);
    Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(d->c(), geometry, nullptr)};
    Reply<xcb_randr_get_monitors_reply_t> r{monitors ? xcb_randr_get_monitors_reply(d->c(), *monitors, nullptr) : nullptr};
    if (!g) return unexpected(d->lost());
    d->rootWidth = g->width;
    d->rootHeight = g->height;
    // Without RandR 1.5 the whole root window is the one display.
    if (!d->randr) return std::optional<Rect>(Rect(0, 0, d->rootWidth, d->rootHeight));
    if (!r) {
        if (d->broken()) return unexpected(d->lost());
        return std::optional<Rect>();
    }
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        if (d->atomName(it.data->name) == name)
            return std::optional<Rect>(Rect(it.data->x, it.data->y, it.data->width, it.data->height));
    }
    return std::optional<Rect>();
}

Expected<void, X11FrameComposer::Error> X11FrameComposer::validate(const X11ScreenStream::Configuration& cfg) {
    if (cfg.windowID) {
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(
            d->c(), xcb_get_window_attributes(d->c(), *cfg.windowID), nullptr)};
        if (!a) return unexpected(Error{Error::Code::sourceUnavailable, "The window no longer exists."});
        return {};
    }
    if (cfg.monitorName) {
        auto rect = monitorRect(*cfg.monitorName);
        if (!rect) return unexpected(rect.error());
        if (!*rect) return unexpected(Error{Error::Code::sourceUnavailable, "The monitor is no longer connected."});
    }
    return {};
}

Expected<void, X11FrameComposer::Error> X11FrameComposer::prepare(const X11ScreenStream::Configuration& cfg) {
    xcb_connection_t* c = d->c();
    IRect area;   // root pixels for a display; the frame's own size for a window
    if (cfg.windowID) {
        const auto frame = d->frameOf(*cfg.windowID);
        if (!frame) return {};   // the first grab tells what became of it
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, xcb_get_geometry(c, *frame), nullptr)};
        if (!g) return {};
        area = {0, 0, g->width + 2 * g->border_width, g->height + 2 * g->border_width};
    } else {
        Rect r = cfg.displayRect;
        if (cfg.sourceRect) r = cfg.sourceRect->offsetBy(cfg.displayRect.minX(), cfg.displayRect.minY());
        area = toIRect(r).intersected(toIRect(cfg.displayRect)).intersected({0, 0, d->rootWidth, d->rootHeight});
    }
    if (area.empty()) return {};
    if (!cfg.windowID) {
        // What the first grab of a display would set up: the windows kept off screen (the server
        // then makes each one's storage, a full copy of a large window), the root's damage and
        // its window events.
        if (d->composite && !d->subwindowsRedirected) {
            xcb_composite_redirect_subwindows(c, d->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            d->subwindowsRedirected = true;
        }
        d->watchDamage(d->root);
        if (!cfg.excludedWindowIDs.empty() || !cfg.excludedProcessIDs.empty()) d->selectRootEvents();
    }
    const size_t bytes = static_cast<size_t>(area.w) * area.h * 4;
    const bool fresh = d->picture->size() < bytes || d->scratch->size() < bytes;
    if (!d->picture->ensure(bytes) || !d->scratch->ensure(bytes))
        return unexpected(Error{Error::Code::failed, "Couldn’t set up shared memory for the screen picture."});
    if (!fresh) return {};
    d->picture->faultIn();
    d->scratch->faultIn();
    // The server maps the segment on its side too; one read of the area there makes its pages
    // as well. The picture stays invalid, so the first grab reads the whole area again.
    if (!cfg.windowID && !d->readPieces(d->root, area.x, area.y, area, {{0, 0, area.w, area.h}}) && d->broken())
        return unexpected(d->lost());
    return {};
}

void X11FrameComposer::Private::selectClicks() {
    if (clicksSelected || !xinput) return;
    selectRawButtonPresses(c(), root, true);
    clicksSelected = true;
}

void X11FrameComposer::Private::selectRootEvents() {
    if (rootEventsSelected) return;
    // Windows mapped or reparented at the top level: our windows may have appeared in them.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c(), root, XCB_CW_EVENT_MASK, &mask);
    rootEventsSelected = true;
}

void X11FrameComposer::Private::handleEvents(int64_t nowNs, bool leavesOut) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c())) {
        Reply<xcb_generic_event_t> event{raw};
        const uint8_t type = event->response_type & 0x7f;
        if (damageExt && type == damageFirstEvent + XCB_DAMAGE_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
            if (e->damage == damage) {
                noteDamage({e->area.x, e->area.y, e->area.width, e->area.height});
            } else {
                holesStale = true;
                // Level "non-empty" reports again only once the damage is taken away.
                xcb_damage_subtract(c(), e->damage, XCB_NONE, XCB_NONE);
            }
        } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_UNMAP_NOTIFY) {
            holesStale = true;
        } else if (type == XCB_MAP_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            holesStale = true;
            if (e->event == root && excludedByWindow.erase(e->window) && leavesOut) needsWhole = true;
        } else if (type == XCB_REPARENT_NOTIFY) {
            const auto* e = reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get());
            if (e->window == client) frameStale = true;
            if (e->event == root) {
                // A client moved into a frame (or out of one): both are examined afresh.
                excludedByWindow.erase(e->window);
                excludedByWindow.erase(e->parent);
                if (leavesOut) needsWhole = true;
            }
        } else if (const std::optional<uint32_t> button = xinput ? rawButtonPress(event.get(), xinputOpcode) : std::nullopt) {
            if (!isClickButton(*button)) continue;
            Reply<xcb_query_pointer_reply_t> p{xcb_query_pointer_reply(c(), xcb_query_pointer(c(), root), nullptr)};
            if (p) clicks.push_back({p->root_x, p->root_y, nowNs});
        }
    }
    while (!clicks.empty() && nowNs - clicks.front().atNs > kClickMarkNs) clicks.pop_front();
}

void X11FrameComposer::Private::watchDamage(xcb_drawable_t drawable) {
    if (!damageExt || damageDrawable == drawable) return;
    if (damage) xcb_damage_destroy(c(), damage);
    damage = xcb_generate_id(c());
    // Damage outside the picture is recorded in the server and reported once: only a grab that
    // reads damage takes it away, never a look at a still picture, so drawing that goes on
    // there costs no report until then.
    xcb_damage_create(c(), damage, drawable, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
    damageDrawable = drawable;
    damageWatch.reset();
    damagedParts.clear();
    damaged = false;
    needsWhole = true;
}

void X11FrameComposer::Private::noteDamage(const IRect& part) {
    const IRect inside = damageWatch ? part.intersected(*damageWatch) : part;
    if (inside.empty()) return;
    damaged = true;
    if (damagedParts.size() < kMaxDamageRects) {
        damagedParts.push_back(inside);
        return;
    }
    IRect bounds = inside;
    for (const IRect& r : damagedParts) bounds = bounds.united(r);
    damagedParts = {bounds};
}

std::vector<IRect> X11FrameComposer::Private::takeDamage() {
    // Damage drawn before the server takes it away but reported after is read by the next grab.
    xcb_damage_subtract(c(), damage, XCB_NONE, XCB_NONE);
    damaged = false;
    return std::exchange(damagedParts, {});
}

std::optional<xcb_window_t> X11FrameComposer::Private::frameOf(xcb_window_t window) {
    xcb_window_t w = window;
    for (int depth = 0; depth < 32; ++depth) {
        Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), xcb_query_tree(c(), w), nullptr)};
        if (!tree) return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_NONE) return w;
        w = tree->parent;
    }
    return window;
}

void X11FrameComposer::Private::classify(const std::vector<xcb_window_t>& windows,
                                         const X11ScreenStream::Configuration& cfg) {
    auto listed = [&](xcb_window_t w) {
        return std::find(cfg.excludedWindowIDs.begin(), cfg.excludedWindowIDs.end(), w) != cfg.excludedWindowIDs.end();
    };
    auto pidExcluded = [&](xcb_get_property_reply_t* r) {
        if (!r || r->type != XCB_ATOM_CARDINAL || r->format != 32 || xcb_get_property_value_length(r) < 4) return false;
        const auto pid = static_cast<int64_t>(*static_cast<uint32_t*>(xcb_get_property_value(r)));
        return std::find(cfg.excludedProcessIDs.begin(), cfg.excludedProcessIDs.end(), pid) != cfg.excludedProcessIDs.end();
    };
    // Each fresh top-level window and the windows below it, examined one level at a time with
    // every request of a level sent before any reply is read.
    struct Node {
        size_t top;
        xcb_window_t window;
    };
    std::vector<xcb_window_t> tops;
    std::vector<Node> level;
    for (xcb_window_t w : windows) {
        if (excludedByWindow.count(w)) continue;
        level.push_back({tops.size(), w});
        tops.push_back(w);
    }
    std::vector<char> excluded(tops.size(), 0);
    for (int depth = 0; depth < kClassifyDepth && !level.empty(); ++depth) {
        std::vector<xcb_get_property_cookie_t> pidCookies;
        std::vector<xcb_query_tree_cookie_t> treeCookies;
        for (const Node& n : level) {
            pidCookies.push_back(xcb_get_property(c(), 0, n.window, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
            treeCookies.push_back(xcb_query_tree(c(), n.window));
        }
        std::vector<Node> next;
        for (size_t i = 0; i < level.size(); ++i) {
            Reply<xcb_get_property_reply_t> pid{xcb_get_property_reply(c(), pidCookies[i], nullptr)};
            Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), treeCookies[i], nullptr)};
            const size_t top = level[i].top;
            if (listed(level[i].window) || pidExcluded(pid.get())) excluded[top] = 1;
            if (excluded[top] || !tree) continue;
            const auto* kids = xcb_query_tree_children(tree.get());
            for (int k = 0; k < xcb_query_tree_children_length(tree.get()); ++k) next.push_back({top, kids[k]});
        }
        std::erase_if(next, [&](const Node& n) { return excluded[n.top]; });
        level = std::move(next);
    }
    for (size_t i = 0; i < tops.size(); ++i) excludedByWindow[tops[i]] = excluded[i] != 0;
}

void X11FrameComposer::Private::paintBackground(const IRect& area, const IRect& part, const std::vector<IRect>& covered) {
    Reply<xcb_get_property_reply_t> prop{xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, root, rootPixmapAtom, XCB_ATOM_PIXMAP, 0, 1), nullptr)};
    if (prop && prop->type == XCB_ATOM_PIXMAP && xcb_get_property_value_length(prop.get()) >= 4) {
        const auto pixmap = *static_cast<xcb_pixmap_t*>(xcb_get_property_value(prop.get()));
        if (blitPixmap(pixmap, {0, 0, rootWidth, rootHeight}, area, part)) return;
    }
    // No wallpaper pixmap (none published, or one smaller than the root): under a compositing
    // manager the desktop it draws, else the root's own background, a plain colour for many
    // window managers without a desktop program.
    if (const auto pixel = composedDesktopPixel(part, covered)) return fill(area, part, *pixel);
    if (paintRootBackground(area, part)) return;
    // Nothing could be read: black, so that nothing of the left-out window stays.
    fill(area, part, 0);
}

void X11FrameComposer::Private::fill(const IRect& area, const IRect& part, uint32_t pixel) {
    const int stride = area.w * 4;
    for (int y = part.y; y < part.y + part.h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture->data() + (y - area.y) * stride + (part.x - area.x) * 4);
        std::fill(row, row + part.w, pixel);
    }
}

std::optional<uint32_t> X11FrameComposer::Private::composedDesktopPixel(const IRect& part,
                                                                        const std::vector<IRect>& covered) {
    if (!compositingManagerAtom) return std::nullopt;
    Reply<xcb_get_selection_owner_reply_t> owner{
        xcb_get_selection_owner_reply(c(), xcb_get_selection_owner(c(), compositingManagerAtom), nullptr)};
    if (!owner || owner->owner == XCB_NONE) return std::nullopt;
    // Just beside the part first, where the same desktop most likely goes on, then anywhere.
    std::vector<std::pair<int, int>> candidates;
    constexpr int kOut = 3;
    const int left = part.x - kOut, right = part.x + part.w - 1 + kOut;
    const int top = part.y - kOut, bottom = part.y + part.h - 1 + kOut;
    const int midX = part.x + part.w / 2, midY = part.y + part.h / 2;
    candidates = {{left, midY}, {right, midY}, {midX, top}, {midX, bottom},
                  {left, top}, {right, top}, {left, bottom}, {right, bottom}};
    constexpr int kGrid = 12;
    for (int j = 0; j < kGrid; ++j)
        for (int i = 0; i < kGrid; ++i)
            candidates.emplace_back((2 * i + 1) * rootWidth / (2 * kGrid), (2 * j + 1) * rootHeight / (2 * kGrid));
    for (const auto& [x, y] : candidates) {
        if (x < 0 || y < 0 || x >= rootWidth || y >= rootHeight) continue;
        if (std::any_of(covered.begin(), covered.end(),
                        [&](const IRect& r) { return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h; }))
            continue;
        Reply<xcb_get_image_reply_t> image{xcb_get_image_reply(
            c(), xcb_get_image(c(), XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y), 1, 1, ~0u),
            nullptr)};
        if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
        uint32_t pixel = 0;
        std::memcpy(&pixel, xcb_get_image_data(image.get()), 4);
        return pixel;
    }
    return std::nullopt;
}

bool X11FrameComposer::Private::paintRootBackground(const IRect& area, const IRect& part) {
    if (backdrop && (backdropWidth != rootWidth || backdropHeight != rootHeight)) {
        xcb_destroy_window(c(), backdrop);
        backdrop = 0;
    }
    if (!backdrop) {
        if (rootWidth <= 0 || rootHeight <= 0) return false;
        backdrop = xcb_generate_id(c());
        // Left of the screen by exactly its width, so that a tile the size of the root (or of
        // any divisor of its width) lines up with the root's own.
        const uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1u};
        xcb_create_window(c(), XCB_COPY_FROM_PARENT, backdrop, root, static_cast<int16_t>(-rootWidth), 0,
                          static_cast<uint16_t>(rootWidth), static_cast<uint16_t>(rootHeight), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        // Its content is kept although it lies off screen: it is redirected, like every
        // top-level window while a display is recorded.
        xcb_map_window(c(), backdrop);
        backdropWidth = rootWidth;
        backdropHeight = rootHeight;
    }
    // Painted afresh, so that a background changed since (xsetroot) shows.
    xcb_clear_area(c(), 0, backdrop, static_cast<int16_t>(part.x), static_cast<int16_t>(part.y),
                   static_cast<uint16_t>(part.w), static_cast<uint16_t>(part.h));
    const xcb_pixmap_t pixmap = xcb_generate_id(c());
    Reply<xcb_generic_error_t> err{xcb_request_check(c(), xcb_composite_name_window_pixmap_checked(c(), backdrop, pixmap))};
    if (err) return false;
    const bool painted = blitPixmap(pixmap, {0, 0, rootWidth, rootHeight}, area, part);
    xcb_free_pixmap(c(), pixmap);
    return painted;
}

bool X11FrameComposer::Private::blitPixmap(xcb_drawable_t pixmap, const IRect& pixmapRect, const IRect& area,
                                           const IRect& part) {
    const IRect piece = part.intersected(pixmapRect);
    if (piece.empty()) return true;
    if (!scratch->ensure(static_cast<size_t>(piece.w) * piece.h * 4)) return false;
    auto cookie = xcb_shm_get_image(c(), pixmap, static_cast<int16_t>(piece.x - pixmapRect.x),
                                    static_cast<int16_t>(piece.y - pixmapRect.y), static_cast<uint16_t>(piece.w),
                                    static_cast<uint16_t>(piece.h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch->seg(), 0);
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_shm_get_image_reply_t> r{xcb_shm_get_image_reply(c(), cookie, &rawError)};
    Reply<xcb_generic_error_t> error{rawError};
    if (!r) return false;
    const int stride = area.w * 4;
    for (int y = 0; y < piece.h; ++y)
        std::memcpy(picture->data() + (piece.y - area.y + y) * stride + (piece.x - area.x) * 4,
                    scratch->data() + y * piece.w * 4, piece.w * 4);
    return piece.w == part.w && piece.h == part.h;
}

bool X11FrameComposer::Private::readPieces(xcb_drawable_t drawable, int originX, int originY, const IRect& area,
                                           const std::vector<IRect>& rects) {
    size_t bytes = 0;
    for (const IRect& r : rects) bytes += static_cast<size_t>(r.w) * r.h * 4;
    if (bytes == 0) return true;
    if (!scratch->ensure(bytes)) return false;
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    size_t offset = 0;
    for (const IRect& r : rects) {
        cookies.push_back(xcb_shm_get_image(c(), drawable, static_cast<int16_t>(originX + r.x),
                                            static_cast<int16_t>(originY + r.y), static_cast<uint16_t>(r.w),
                                            static_cast<uint16_t>(r.h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, scratch->seg(),
                                            static_cast<uint32_t>(offset)));
        offset += static_cast<size_t>(r.w) * r.h * 4;
    }
    bool ok = true;
    offset = 0;
    const int stride = area.w * 4;
    for (size_t i = 0; i < rects.size(); ++i) {
        xcb_generic_error_t* rawError = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(c(), cookies[i], &rawError)};
        Reply<xcb_generic_error_t> error{rawError};
        const IRect& r = rects[i];
        if (reply) {
            for (int y = 0; y < r.h; ++y)
                std::memcpy(picture->data() + (r.y + y) * stride + r.x * 4, scratch->data() + offset + y * r.w * 4,
                            r.w * 4);
        } else {
            ok = false;
        }
        offset += static_cast<size_t>(r.w) * r.h * 4;
    }
    return ok;
}

void X11FrameComposer::Private::watchBelow(const std::vector<xcb_window_t>& windows) {
    if (!damageExt) return;
    std::unordered_map<xcb_window_t, xcb_damage_damage_t> kept;
    for (xcb_window_t w : windows) {
        auto it = belowDamage.find(w);
        if (it != belowDamage.end()) {
            kept.insert(*it);
            belowDamage.erase(it);
            continue;
        }
        const xcb_damage_damage_t d = xcb_generate_id(c());
        xcb_damage_create(c(), d, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        kept.emplace(w, d);
    }
    for (const auto& [window, d] : belowDamage) xcb_damage_destroy(c(), d);   // may be gone already
    belowDamage = std::move(kept);
}

std::vector<IRect> X11FrameComposer::Private::paintExclusions(const IRect& area, const std::vector<IRect>& changed,
                                                              const X11ScreenStream::Configuration& cfg) {
    const bool wholeHoles = std::exchange(holesStale, false);
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), xcb_query_tree(c(), root), nullptr)};
    if (!tree) return {};
    const auto* kids = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> windows(kids, kids + xcb_query_tree_children_length(tree.get()));   // bottom to top
    std::erase(windows, backdrop);
    classify(windows, cfg);
    // Forget windows that are gone, so a reused identifier is examined afresh.
    std::unordered_set<xcb_window_t> present(windows.begin(), windows.end());
    for (auto it = excludedByWindow.begin(); it != excludedByWindow.end();)
        it = present.count(it->first) ? std::next(it) : excludedByWindow.erase(it);

    struct Placed {
        xcb_window_t window;
        IRect rect;   // with the border
        bool viewable;
        std::vector<IRect> shape;   // root pixels; the rectangle itself when unknown
    };
    auto place = [&](const std::vector<xcb_window_t>& ws, bool withShape) {
        std::vector<xcb_get_window_attributes_cookie_t> ac;
        std::vector<xcb_get_geometry_cookie_t> gc;
        std::vector<xcb_shape_get_rectangles_cookie_t> sc;
        for (xcb_window_t w : ws) {
            ac.push_back(xcb_get_window_attributes(c(), w));
            gc.push_back(xcb_get_geometry(c(), w));
            if (withShape && shape) sc.push_back(xcb_shape_get_rectangles(c(), w, XCB_SHAPE_SK_BOUNDING));
        }
        std::vector<Placed> out;
        for (size_t i = 0; i < ws.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c(), ac[i], nullptr)};
            Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c(), gc[i], nullptr)};
            Reply<xcb_shape_get_rectangles_reply_t> s{
                i < sc.size() ? xcb_shape_get_rectangles_reply(c(), sc[i], nullptr) : nullptr};
            if (!a || !g) continue;
            const int b = g->border_width;
            Placed p{ws[i], {g->x, g->y, g->width + 2 * b, g->height + 2 * b},
                     a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT, {}};
            if (s) {
                // The bounding shape is relative to the window's inner corner.
                const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(s.get());
                for (int k = 0; k < xcb_shape_get_rectangles_rectangles_length(s.get()); ++k)
                    p.shape.push_back(IRect{rs[k].x, rs[k].y, rs[k].width, rs[k].height}
                                          .translated(g->x + b, g->y + b)
                                          .intersected(p.rect));
            } else {
                p.shape.push_back(p.rect);
            }
            out.push_back(std::move(p));
        }
        return out;
    };

    std::vector<xcb_window_t> excluded;
    for (xcb_window_t w : windows)
        if (excludedByWindow[w]) excluded.push_back(w);
    std::vector<IRect> whole;     // our windows' shapes in the area
    std::vector<IRect> covered;   // every window shown, ours included
    for (const Placed& p : place(excluded, true)) {
        if (!p.viewable) continue;
        covered.push_back(p.rect);
        for (const IRect& s : p.shape)
            if (const IRect hole = s.intersected(area); !hole.empty()) whole.push_back(hole);
    }
    std::vector<IRect> holes;
    if (wholeHoles) {
        holes = whole;
    } else {
        for (const IRect& h : whole)
            for (const IRect& ch : changed)
                if (const IRect hole = h.intersected(ch); !hole.empty()) holes.push_back(hole);
    }

    std::vector<xcb_window_t> kept;
    for (xcb_window_t w : windows)
        if (!excludedByWindow[w]) kept.push_back(w);
    const std::vector<Placed> shown = whole.empty() ? std::vector<Placed>() : place(kept, false);
    std::vector<xcb_window_t> below;
    for (const Placed& p : shown) {
        if (!p.viewable) continue;
        covered.push_back(p.rect);
        if (std::any_of(whole.begin(), whole.end(), [&](const IRect& h) { return !p.rect.intersected(h).empty(); }))
            below.push_back(p.window);
    }
    watchBelow(below);
    for (const IRect& hole : holes) {
        paintBackground(area, hole, covered);
        for (const Placed& p : shown) {
            if (!p.viewable || p.rect.intersected(hole).empty()) continue;
            const xcb_pixmap_t pixmap = xcb_generate_id(c());
            Reply<xcb_generic_error_t> err{
                xcb_request_check(c(), xcb_composite_name_window_pixmap_checked(c(), p.window, pixmap))};
            if (err) continue;   // unmapped meanwhile
            blitPixmap(pixmap, p.rect, area, hole);
            xcb_free_pixmap(c(), pixmap);
        }
    }
    return wholeHoles ? holes : std::vector<IRect>();
}

IRect X11FrameComposer::Private::showBeneathShape(const IRect& area, int border) {
    Reply<xcb_shape_query_extents_reply_t> extents{
        xcb_shape_query_extents_reply(c(), xcb_shape_query_extents(c(), frame), nullptr)};
    if (!extents || !extents->bounding_shaped) return {};
    Reply<xcb_shape_get_rectangles_reply_t> shapeRects{
        xcb_shape_get_rectangles_reply(c(), xcb_shape_get_rectangles(c(), frame, XCB_SHAPE_SK_BOUNDING), nullptr)};
    if (!shapeRects) return {};
    // Which pixels of the area lie inside the shape (relative to the window's inner corner).
    std::vector<uint8_t> inside(static_cast<size_t>(area.w) * area.h, 0);
    const xcb_rectangle_t* rs = xcb_shape_get_rectangles_rectangles(shapeRects.get());
    const IRect all{0, 0, area.w, area.h};
    for (int k = 0; k < xcb_shape_get_rectangles_rectangles_length(shapeRects.get()); ++k) {
        const IRect r = IRect{rs[k].x, rs[k].y, rs[k].width, rs[k].height}.translated(border, border).intersected(all);
        for (int y = r.y; y < r.y + r.h; ++y) std::memset(inside.data() + static_cast<size_t>(y) * area.w + r.x, 1, r.w);
    }
    // The screen where the window stands; outside its shape that is what lies beside it.
    const IRect onScreen = area.intersected({0, 0, rootWidth, rootHeight});
    if (onScreen.empty() || !scratch->ensure(static_cast<size_t>(onScreen.w) * onScreen.h * 4)) return {};
    auto cookie = xcb_shm_get_image(c(), root, static_cast<int16_t>(onScreen.x), static_cast<int16_t>(onScreen.y),
                                    static_cast<uint16_t>(onScreen.w), static_cast<uint16_t>(onScreen.h), ~0u,
                                    XCB_IMAGE_FORMAT_Z_PIXMAP, scratch->seg(), 0);
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_shm_get_image_reply_t> image{xcb_shm_get_image_reply(c(), cookie, &rawError)};
    Reply<xcb_generic_error_t> error{rawError};
    if (!image) return {};
    IRect changedPart;
    const int stride = area.w * 4;
    for (int y = 0; y < onScreen.h; ++y) {
        const int ay = onScreen.y - area.y + y;
        const auto* src = reinterpret_cast<const uint32_t*>(scratch->data() + static_cast<size_t>(y) * onScreen.w * 4);
        auto* dst = reinterpret_cast<uint32_t*>(picture->data() + static_cast<size_t>(ay) * stride);
        for (int x = 0; x < onScreen.w; ++x) {
            const int ax = onScreen.x - area.x + x;
            if (inside[static_cast<size_t>(ay) * area.w + ax] || dst[ax] == src[x]) continue;
            dst[ax] = src[x];
            changedPart = changedPart.united({ax, ay, 1, 1});
        }
    }
    return changedPart;
}

void X11FrameComposer::Private::readCursor() {
    Reply<xcb_xfixes_get_cursor_image_reply_t> r{
        xcb_xfixes_get_cursor_image_reply(c(), xcb_xfixes_get_cursor_image(c()), nullptr)};
    if (!r) {
        cursor.reset();
        return;
    }
    CursorImage image;
    image.rootRect = {r->x - r->xhot, r->y - r->yhot, r->width, r->height};
    image.serial = r->cursor_serial;
    if (cursor && cursor->serial == image.serial && cursor->rootRect.w == image.rootRect.w &&
        cursor->rootRect.h == image.rootRect.h) {
        image.argb = std::move(cursor->argb);   // the same picture as before
    } else {
        const uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(r.get());
        image.argb.assign(src, src + static_cast<size_t>(r->width) * r->height);
    }
    cursor = std::move(image);
}

void X11FrameComposer::drawOverlays(uint8_t* pixels, int stride, const PixelRect& region,
                                    const X11ScreenStream::Configuration& cfg, int64_t nowNs) const {
    // Root pixels of pixels[0].
    const int originX = d->lastArea.x + region.x, originY = d->lastArea.y + region.y;
    if (cfg.showsClicks) {
        for (const Click& click : d->clicks) {
            const double fade = 1.0 - static_cast<double>(nowNs - click.atNs) / kClickMarkNs;
            if (fade <= 0) continue;
            const uint32_t a = static_cast<uint32_t>(std::lround(200 * fade));
            const int cx = click.x - originX, cy = click.y - originY;
            const int outer = kClickRadius, inner = kClickRadius - kClickThickness;
            for (int y = std::max(0, cy - outer); y <= std::min(region.height - 1, cy + outer); ++y) {
                for (int x = std::max(0, cx - outer); x <= std::min(region.width - 1, cx + outer); ++x) {
                    const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                    if (d2 > outer * outer || d2 < inner * inner) continue;
                    uint8_t* p = pixels + y * stride + x * 4;
                    // A yellow ring, drawn over whatever is below it.
                    const uint8_t ring[3] = {0x20, 0xc8, 0xff};
                    for (int k = 0; k < 3; ++k)
                        p[k] = static_cast<uint8_t>((ring[k] * a + p[k] * (255 - a) + 127) / 255);
                }
            }
        }
    }
    if (!cfg.showsCursor || !d->cursor) return;
    const CursorImage& cur = *d->cursor;
    const int left = cur.rootRect.x - originX, top = cur.rootRect.y - originY;
    for (int y = 0; y < cur.rootRect.h; ++y) {
        const int dy = top + y;
        if (dy < 0 || dy >= region.height) continue;
        for (int x = 0; x < cur.rootRect.w; ++x) {
            const int dx = left + x;
            if (dx < 0 || dx >= region.width) continue;
            const uint32_t argb = cur.argb[static_cast<size_t>(y) * cur.rootRect.w + x];   // premultiplied
            const uint32_t a = argb >> 24;
            if (a == 0) continue;
            uint8_t* p = pixels + dy * stride + dx * 4;
            const uint32_t inv = 255 - a;
            p[0] = static_cast<uint8_t>((argb & 0xff) + (p[0] * inv + 127) / 255);
            p[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (p[1] * inv + 127) / 255);
            p[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (p[2] * inv + 127) / 255);
        }
    }
}

int X11FrameComposer::fileDescriptor() const { return xcb_get_file_descriptor(d->c()); }

bool X11FrameComposer::takeEvents(const X11ScreenStream::Configuration& cfg, int64_t nowNs) {
    if (d->broken()) return true;
    d->handleEvents(nowNs, leavesWindowsOut(cfg));
    xcb_flush(d->c());
    return d->damaged || d->broken();
}

Expected<std::optional<X11FrameComposer::Picture>, X11FrameComposer::Error> X11FrameComposer::grab(
    const X11ScreenStream::Configuration& cfg, int64_t nowNs) {
    xcb_connection_t* c = d->c();
    if (d->broken()) return unexpected(d->lost());
    const bool leavesOut = leavesWindowsOut(cfg);
    if (cfg.showsClicks) d->selectClicks();
    if (leavesOut) d->selectRootEvents();
    if (cfg.windowID && d->client != *cfg.windowID) {
        d->client = *cfg.windowID;
        d->frameStale = true;
        // Its moves into and out of frames.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, d->client, XCB_CW_EVENT_MASK, &mask);
    }
    d->handleEvents(nowNs, leavesOut);
    auto nothing = [&]() -> Expected<std::optional<Picture>, Error> {
        d->valid = false;
        return std::optional<Picture>();
    };

    IRect area;                     // root pixels
    xcb_drawable_t source = d->root;
    int sourceX = 0, sourceY = 0;   // where the area's corner lies in `source`
    xcb_pixmap_t windowPixmap = 0;
    int damageOffset = 0;           // from the damaged drawable's pixels to the area's
    if (cfg.windowID) {
        if (d->frameStale) {
            const auto frame = d->frameOf(d->client);
            if (!frame) {
                if (d->broken()) return unexpected(d->lost());
                return unexpected(Error{Error::Code::sourceUnavailable, "The window no longer exists."});
            }
            d->frame = *frame;
            d->frameStale = false;
        }
        const xcb_window_t w = d->frame;
        auto clientCookie = xcb_get_window_attributes(c, d->client);
        auto ac = xcb_get_window_attributes(c, w);
        auto gc = xcb_get_geometry(c, w);
        auto tc = xcb_translate_coordinates(c, w, d->root, 0, 0);
        Reply<xcb_get_window_attributes_reply_t> clientAttributes{xcb_get_window_attributes_reply(c, clientCookie, nullptr)};
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c, ac, nullptr)};
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, gc, nullptr)};
        Reply<xcb_translate_coordinates_reply_t> t{xcb_translate_coordinates_reply(c, tc, nullptr)};
        if (d->broken()) return unexpected(d->lost());
        if (!clientAttributes) return unexpected(Error{Error::Code::sourceUnavailable, "The window no longer exists."});
        if (!a || !g || !t) {
            d->frameStale = true;   // the frame went; the window is being moved to another
            return nothing();
        }
        if (a->map_state != XCB_MAP_STATE_VIEWABLE || clientAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return nothing();
        const int b = g->border_width;
        area = {t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b};
        damageOffset = b;
        if (d->composite) {
            // The window's own storage shows it whole, even where other windows cover it.
            if (d->redirectedWindow != w) {
                if (d->redirectedWindow)
                    xcb_composite_unredirect_window(c, *d->redirectedWindow, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
                xcb_composite_redirect_window(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
                d->redirectedWindow = w;
            }
            d->watchDamage(w);
        } else {
            // Only what shows on screen can be read.
            area = area.intersected({0, 0, d->rootWidth, d->rootHeight});
            sourceX = area.x;
            sourceY = area.y;
            d->watchDamage(d->root);
        }
    } else {
        Rect r = cfg.displayRect;
        if (cfg.sourceRect) r = cfg.sourceRect->offsetBy(cfg.displayRect.minX(), cfg.displayRect.minY());
        area = toIRect(r).intersected(toIRect(cfg.displayRect)).intersected({0, 0, d->rootWidth, d->rootHeight});
        sourceX = area.x;
        sourceY = area.y;
        if (d->composite && !d->subwindowsRedirected) {
            xcb_composite_redirect_subwindows(c, d->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            d->subwindowsRedirected = true;
        }
        d->watchDamage(d->root);
        if (!d->composite && leavesOut && !d->warnedNoComposite) {
            d->warnedNoComposite = true;
            logNotice(lcCapture(), QStringLiteral("The X server has no Composite extension; "
                                                  "our own windows may appear in the recording"));
        }
    }
    if (area.empty()) return nothing();

    // What changed, in area pixels.
    // A window's own storage does not change when the window moves; the root's place does.
    const bool moved = !(cfg.windowID && d->composite) && (area.x != d->lastArea.x || area.y != d->lastArea.y);
    const bool whole = !d->damageExt || d->needsWhole || !d->valid || moved || area.w != d->lastArea.w ||
                       area.h != d->lastArea.h;
    std::vector<IRect> changed;
    const IRect all{0, 0, area.w, area.h};
    // From the damaged drawable's pixels to the area's: a window's own storage, or the root.
    const int dx = cfg.windowID && d->composite ? damageOffset : -area.x;
    const int dy = cfg.windowID && d->composite ? damageOffset : -area.y;
    if (whole) {
        if (d->damageExt) d->takeDamage();
        changed.push_back(all);
    } else if (d->damaged) {
        for (const IRect& r : d->takeDamage()) {
            const IRect inArea = r.translated(dx, dy).intersected(all);
            if (!inArea.empty()) changed.push_back(inArea);
        }
    }
    d->damageWatch = all.translated(-dx, -dy);

    if (!changed.empty()) {
        if (!d->picture->ensure(static_cast<size_t>(area.w) * area.h * 4))
            return unexpected(Error{Error::Code::failed, "Couldn’t set up shared memory for the screen picture."});
        if (cfg.windowID && d->composite) {
            windowPixmap = xcb_generate_id(c);
            Reply<xcb_generic_error_t> err{
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, d->frame, windowPixmap))};
            if (err) return nothing();
            source = windowPixmap;
        }
        const bool read = d->readPieces(source, sourceX, sourceY, area, changed);
        if (windowPixmap) xcb_free_pixmap(c, windowPixmap);
        if (!read) {
            if (d->broken()) return unexpected(d->lost());
            // A window that is partly off screen cannot be read without Composite; a root
            // that shrank meanwhile is read again at its new size.
            d->needsWhole = true;
            return nothing();
        }
        d->needsWhole = false;
    }
    if (cfg.windowID && d->composite && d->shape) {
        if (const auto r = d->showBeneathShape(area, damageOffset); r.w > 0) changed.push_back(r);
    }
    if (leavesOut && d->composite && (!changed.empty() || d->holesStale)) {
        std::vector<IRect> changedRoot;
        for (const IRect& r : changed) changedRoot.push_back(r.translated(area.x, area.y));
        for (const IRect& r : d->paintExclusions(area, changedRoot, cfg)) changed.push_back(r.translated(-area.x, -area.y));
    }
    const bool wasValid = d->valid;
    d->valid = true;
    d->lastArea = area;

    Picture picture{d->picture->data(), area.w, area.h, area.w * 4, {}, false, {}};
    for (const IRect& r : changed) picture.changed.push_back(toPixelRect(r));
    // The pointer and the marks, where they meet the area.
    d->previousCursor = std::move(d->cursor);
    d->cursor.reset();
    if (cfg.showsCursor && d->xfixes) {
        d->readCursor();
        if (d->cursor && d->cursor->rootRect.intersected(area).empty()) d->cursor.reset();
    }
    const bool cursorChanged = d->cursor.has_value() != d->previousCursor.has_value() ||
                               (d->cursor && !(*d->cursor == *d->previousCursor));
    if (d->cursor)
        picture.overlay.push_back(toPixelRect(d->cursor->rootRect.intersected(area).translated(-area.x, -area.y)));
    bool hasClicks = false;
    if (cfg.showsClicks) {
        for (const Click& click : d->clicks) {
            const IRect ring = IRect{click.x - kClickRadius, click.y - kClickRadius, 2 * kClickRadius + 1,
                                     2 * kClickRadius + 1}.intersected(area);
            if (ring.empty()) continue;
            hasClicks = true;
            picture.overlay.push_back(toPixelRect(ring.translated(-area.x, -area.y)));
        }
    }
    picture.overlayChanged = cursorChanged || hasClicks || d->hadClicks || !wasValid;
    d->hadClicks = hasClicks;
    if (d->broken()) return unexpected(d->lost());
    return std::optional<Picture>(std::move(picture));
}

}  // namespace norvale::platform
