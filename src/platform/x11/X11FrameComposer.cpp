#include "platform/x11/X11FrameComposer.h"

#include "platform/core/Logger.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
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
    xcb_atom_t pidAtom = 0;
    xcb_atom_t rootPixmapAtom = 0;
    std::unique_ptr<ShmSegment> picture;   // the grabbed area
    std::unique_ptr<ShmSegment> scratch;   // pieces of window pixmaps
    std::unordered_map<uint32_t, bool> excludedByWindow;   // top-level window → left out
    std::unordered_map<xcb_atom_t, std::string> atomNames;
    bool subwindowsRedirected = false;
    std::optional<xcb_window_t> redirectedWindow;
    bool clicksSelected = false;
    std::deque<Click> clicks;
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

    void handleEvents(int64_t nowNs);
    void selectClicks();
    void classify(const std::vector<xcb_window_t>& windows, const X11ScreenStream::Configuration& cfg);
    bool paintExclusions(const IRect& area, const X11ScreenStream::Configuration& cfg);
    void paintBackground(const IRect& area, const IRect& part);
    // False when it could not paint all of `part` (the pixmap does not cover it or could not be read).
    bool blitPixmap(xcb_drawable_t pixmap, const IRect& pixmapRect, const IRect& area, const IRect& part);
    void drawCursor(uint8_t* pixels, int stride, const IRect& area);
    void drawClicks(uint8_t* pixels, int stride, const IRect& area, int64_t nowNs);
};

X11FrameComposer::X11FrameComposer(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11FrameComposer::~X11FrameComposer() {
    if (!d || !d->connection) return;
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

    for (xcb_extension_t* ext : {&xcb_shm_id, &xcb_composite_id, &xcb_xfixes_id, &xcb_input_id, &xcb_randr_id})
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
    const auto* input = xcb_get_extension_data(c, &xcb_input_id);
    if (input && input->present) {
        Reply<xcb_input_xi_query_version_reply_t> v{
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr)};
        p->xinput = v && v->major_version >= 2;
        p->xinputOpcode = input->major_opcode;
    }
    const auto* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> v{
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)};
        p->randr = v && (v->major_version > 1 || v->minor_version >= 5);
    }
    p->pidAtom = p->internAtom("_NET_WM_PID");
    p->rootPixmapAtom = p->internAtom("_XROOTPMAP_ID");
    p->picture = std::make_unique<ShmSegment>(c);
    p->scratch = std::make_unique<ShmSegment>(c);
    return std::unique_ptr<X11FrameComposer>(new X11FrameComposer(std::move(p)));
}

bool X11FrameComposer::hasComposite() const { return d->composite; }

void X11FrameComposer::forgetWindowClassification() { d->excludedByWindow.clear(); }

Expected<std::optional<Rect>, X11FrameComposer::Error> X11FrameComposer::monitorRect(const std::string& name) {
    if (!d->randr) {
        // Without RandR 1.5 the whole root window is the one display.
        return std::optional<Rect>(Rect(0, 0, d->rootWidth, d->rootHeight));
    }
    Reply<xcb_randr_get_monitors_reply_t> r{
        xcb_randr_get_monitors_reply(d->c(), xcb_randr_get_monitors(d->c(), d->root, 1), nullptr)};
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

void X11FrameComposer::Private::selectClicks() {
    if (clicksSelected || !xinput) return;
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{};
    mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
    mask.head.mask_len = 1;
    mask.mask = XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS;
    xcb_input_xi_select_events(c(), root, 1, &mask.head);
    xcb_flush(c());
    clicksSelected = true;
}

void X11FrameComposer::Private::handleEvents(int64_t nowNs) {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c())) {
        Reply<xcb_generic_event_t> event{raw};
        if ((event->response_type & 0x7f) != XCB_GE_GENERIC) continue;
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
        if (ge->extension != xinputOpcode || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS) continue;
        auto* press = reinterpret_cast<xcb_input_raw_button_press_event_t*>(event.get());
        if (press->detail < 1 || press->detail > 3) continue;   // wheel steps are not clicks
        Reply<xcb_query_pointer_reply_t> p{xcb_query_pointer_reply(c(), xcb_query_pointer(c(), root), nullptr)};
        if (p) clicks.push_back({p->root_x, p->root_y, nowNs});
    }
    while (!clicks.empty() && nowNs - clicks.front().atNs > kClickMarkNs) clicks.pop_front();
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
    std::vector<xcb_window_t> fresh;
    for (xcb_window_t w : windows)
        if (!excludedByWindow.count(w)) fresh.push_back(w);
    if (fresh.empty()) return;

    // A window manager puts each client into a frame of its own, so the client that carries
    // the process identifier sits one level below the top-level window.
    std::vector<xcb_get_property_cookie_t> pidCookies;
    std::vector<xcb_query_tree_cookie_t> treeCookies;
    for (xcb_window_t w : fresh) {
        pidCookies.push_back(xcb_get_property(c(), 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
        treeCookies.push_back(xcb_query_tree(c(), w));
    }
    std::vector<std::vector<xcb_window_t>> children(fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        Reply<xcb_get_property_reply_t> pid{xcb_get_property_reply(c(), pidCookies[i], nullptr)};
        Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), treeCookies[i], nullptr)};
        bool excluded = listed(fresh[i]) || pidExcluded(pid.get());
        if (!excluded && tree) {
            const auto* kids = xcb_query_tree_children(tree.get());
            children[i].assign(kids, kids + xcb_query_tree_children_length(tree.get()));
        }
        excludedByWindow[fresh[i]] = excluded;
    }
    for (size_t i = 0; i < fresh.size(); ++i) {
        if (excludedByWindow[fresh[i]] || children[i].empty()) continue;
        std::vector<xcb_get_property_cookie_t> kidCookies;
        for (xcb_window_t k : children[i]) kidCookies.push_back(xcb_get_property(c(), 0, k, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
        bool excluded = false;
        for (size_t k = 0; k < children[i].size(); ++k) {
            Reply<xcb_get_property_reply_t> pid{xcb_get_property_reply(c(), kidCookies[k], nullptr)};
            excluded = excluded || listed(children[i][k]) || pidExcluded(pid.get());
        }
        excludedByWindow[fresh[i]] = excluded;
    }
}

void X11FrameComposer::Private::paintBackground(const IRect& area, const IRect& part) {
    Reply<xcb_get_property_reply_t> prop{xcb_get_property_reply(
        c(), xcb_get_property(c(), 0, root, rootPixmapAtom, XCB_ATOM_PIXMAP, 0, 1), nullptr)};
    if (prop && prop->type == XCB_ATOM_PIXMAP && xcb_get_property_value_length(prop.get()) >= 4) {
        const auto pixmap = *static_cast<xcb_pixmap_t*>(xcb_get_property_value(prop.get()));
        if (blitPixmap(pixmap, {0, 0, rootWidth, rootHeight}, area, part)) return;
    }
    // No wallpaper we can read (none set, or a pixmap smaller than the root): black, so that
    // nothing of the left-out window stays.
    uint8_t* base = picture->data();
    const int stride = area.w * 4;
    for (int y = part.y; y < part.y + part.h; ++y)
        std::memset(base + (y - area.y) * stride + (part.x - area.x) * 4, 0, part.w * 4);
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

bool X11FrameComposer::Private::paintExclusions(const IRect& area, const X11ScreenStream::Configuration& cfg) {
    if (cfg.excludedWindowIDs.empty() && cfg.excludedProcessIDs.empty()) return true;
    Reply<xcb_query_tree_reply_t> tree{xcb_query_tree_reply(c(), xcb_query_tree(c(), root), nullptr)};
    if (!tree) return false;
    const auto* kids = xcb_query_tree_children(tree.get());
    std::vector<xcb_window_t> windows(kids, kids + xcb_query_tree_children_length(tree.get()));   // bottom to top
    classify(windows, cfg);
    // Forget windows that are gone, so a reused identifier is examined afresh.
    std::unordered_set<xcb_window_t> present(windows.begin(), windows.end());
    for (auto it = excludedByWindow.begin(); it != excludedByWindow.end();)
        it = present.count(it->first) ? std::next(it) : excludedByWindow.erase(it);

    struct Placed {
        xcb_window_t window;
        IRect rect;
        bool viewable;
    };
    auto place = [&](const std::vector<xcb_window_t>& ws) {
        std::vector<xcb_get_window_attributes_cookie_t> ac;
        std::vector<xcb_get_geometry_cookie_t> gc;
        for (xcb_window_t w : ws) {
            ac.push_back(xcb_get_window_attributes(c(), w));
            gc.push_back(xcb_get_geometry(c(), w));
        }
        std::vector<Placed> out;
        for (size_t i = 0; i < ws.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c(), ac[i], nullptr)};
            Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c(), gc[i], nullptr)};
            if (!a || !g) continue;
            const int b = g->border_width;
            out.push_back({ws[i], {g->x, g->y, g->width + 2 * b, g->height + 2 * b},
                           a->map_state == XCB_MAP_STATE_VIEWABLE && a->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT});
        }
        return out;
    };

    std::vector<xcb_window_t> excluded;
    for (xcb_window_t w : windows)
        if (excludedByWindow[w]) excluded.push_back(w);
    std::vector<IRect> holes;
    for (const Placed& p : place(excluded)) {
        const IRect hole = p.rect.intersected(area);
        if (p.viewable && !hole.empty()) holes.push_back(hole);
    }
    if (holes.empty()) return true;

    std::vector<xcb_window_t> kept;
    for (xcb_window_t w : windows)
        if (!excludedByWindow[w]) kept.push_back(w);
    const std::vector<Placed> shown = place(kept);
    for (const IRect& hole : holes) {
        paintBackground(area, hole);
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
    return true;
}

void X11FrameComposer::Private::drawCursor(uint8_t* pixels, int stride, const IRect& area) {
    Reply<xcb_xfixes_get_cursor_image_reply_t> r{
        xcb_xfixes_get_cursor_image_reply(c(), xcb_xfixes_get_cursor_image(c()), nullptr)};
    if (!r) return;
    const uint32_t* src = xcb_xfixes_get_cursor_image_cursor_image(r.get());
    const int left = r->x - r->xhot - area.x;
    const int top = r->y - r->yhot - area.y;
    for (int y = 0; y < r->height; ++y) {
        const int dy = top + y;
        if (dy < 0 || dy >= area.h) continue;
        for (int x = 0; x < r->width; ++x) {
            const int dx = left + x;
            if (dx < 0 || dx >= area.w) continue;
            const uint32_t argb = src[y * r->width + x];   // premultiplied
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

void X11FrameComposer::Private::drawClicks(uint8_t* pixels, int stride, const IRect& area, int64_t nowNs) {
    for (const Click& click : clicks) {
        const double fade = 1.0 - static_cast<double>(nowNs - click.atNs) / kClickMarkNs;
        if (fade <= 0) continue;
        const uint32_t a = static_cast<uint32_t>(std::lround(200 * fade));
        const int cx = click.x - area.x, cy = click.y - area.y;
        const int outer = kClickRadius, inner = kClickRadius - kClickThickness;
        for (int y = std::max(0, cy - outer); y <= std::min(area.h - 1, cy + outer); ++y) {
            for (int x = std::max(0, cx - outer); x <= std::min(area.w - 1, cx + outer); ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > outer * outer || d2 < inner * inner) continue;
                uint8_t* p = pixels + y * stride + x * 4;
                // A yellow ring, drawn over whatever is below it.
                const uint8_t ring[3] = {0x20, 0xc8, 0xff};
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((ring[k] * a + p[k] * (255 - a) + 127) / 255);
            }
        }
    }
}

Expected<std::optional<X11FrameComposer::Image>, X11FrameComposer::Error> X11FrameComposer::grab(
    const X11ScreenStream::Configuration& cfg, int64_t nowNs) {
    xcb_connection_t* c = d->c();
    if (d->broken()) return unexpected(d->lost());
    if (cfg.showsClicks) d->selectClicks();
    d->handleEvents(nowNs);

    IRect area;
    xcb_drawable_t drawable = d->root;
    xcb_pixmap_t windowPixmap = 0;
    if (cfg.windowID) {
        const xcb_window_t w = *cfg.windowID;
        auto ac = xcb_get_window_attributes(c, w);
        auto gc = xcb_get_geometry(c, w);
        auto tc = xcb_translate_coordinates(c, w, d->root, 0, 0);
        Reply<xcb_get_window_attributes_reply_t> a{xcb_get_window_attributes_reply(c, ac, nullptr)};
        Reply<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, gc, nullptr)};
        Reply<xcb_translate_coordinates_reply_t> t{xcb_translate_coordinates_reply(c, tc, nullptr)};
        if (d->broken()) return unexpected(d->lost());
        if (!a || !g || !t) return unexpected(Error{Error::Code::sourceUnavailable, "The window no longer exists."});
        if (a->map_state != XCB_MAP_STATE_VIEWABLE) return std::optional<Image>();
        const int b = g->border_width;
        area = {t->dst_x - b, t->dst_y - b, g->width + 2 * b, g->height + 2 * b};
        if (d->composite) {
            // The window's own storage shows it whole, even where other windows cover it.
            if (d->redirectedWindow != w) {
                xcb_composite_redirect_window(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
                d->redirectedWindow = w;
            }
            windowPixmap = xcb_generate_id(c);
            Reply<xcb_generic_error_t> err{
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w, windowPixmap))};
            if (err) return std::optional<Image>();
            drawable = windowPixmap;
        } else {
            area = area.intersected({0, 0, d->rootWidth, d->rootHeight});
        }
    } else {
        Rect r = cfg.displayRect;
        if (cfg.sourceRect) r = cfg.sourceRect->offsetBy(cfg.displayRect.minX(), cfg.displayRect.minY());
        area = toIRect(r).intersected({0, 0, d->rootWidth, d->rootHeight});
        if (d->composite && !d->subwindowsRedirected) {
            xcb_composite_redirect_subwindows(c, d->root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            d->subwindowsRedirected = true;
        }
        if (!d->composite && !d->warnedNoComposite &&
            (!cfg.excludedWindowIDs.empty() || !cfg.excludedProcessIDs.empty())) {
            d->warnedNoComposite = true;
            logNotice(lcCapture(), QStringLiteral("The X server has no Composite extension; "
                                                  "our own windows may appear in the recording"));
        }
    }
    if (area.empty()) {
        if (windowPixmap) xcb_free_pixmap(c, windowPixmap);
        return std::optional<Image>();
    }
    if (!d->picture->ensure(static_cast<size_t>(area.w) * area.h * 4)) {
        if (windowPixmap) xcb_free_pixmap(c, windowPixmap);
        return unexpected(Error{Error::Code::failed, "Couldn’t set up shared memory for the screen picture."});
    }
    const int16_t gx = static_cast<int16_t>(windowPixmap || cfg.windowID ? 0 : area.x);
    const int16_t gy = static_cast<int16_t>(windowPixmap || cfg.windowID ? 0 : area.y);
    if (cfg.windowID && !windowPixmap) drawable = *cfg.windowID;
    auto cookie = xcb_shm_get_image(c, drawable, gx, gy, static_cast<uint16_t>(area.w), static_cast<uint16_t>(area.h),
                                    ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, d->picture->seg(), 0);
    xcb_generic_error_t* rawError = nullptr;
    Reply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(c, cookie, &rawError)};
    Reply<xcb_generic_error_t> error{rawError};
    if (windowPixmap) xcb_free_pixmap(c, windowPixmap);
    if (!reply) {
        if (d->broken()) return unexpected(d->lost());
        // A window that is partly off screen cannot be read without Composite.
        return std::optional<Image>();
    }
    if (!cfg.windowID && d->composite) d->paintExclusions(area, cfg);
    uint8_t* pixels = d->picture->data();
    const int stride = area.w * 4;
    if (cfg.showsClicks) d->drawClicks(pixels, stride, area, nowNs);
    if (cfg.showsCursor && d->xfixes) d->drawCursor(pixels, stride, area);
    if (d->broken()) return unexpected(d->lost());
    return std::optional<Image>(Image{pixels, area.w, area.h, stride});
}

}  // namespace norvale::platform
