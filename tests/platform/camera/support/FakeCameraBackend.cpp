/*
 * Simulates cameras in memory: a test adds, removes, denies, pauses or fails nodes, and streams
 * serve a prepared picture of colour bars at about 30 frames a second. Both sides meet in per-node
 * states under one mutex, and a stream looks its state up by id on each start and dequeue, so
 * changes reach streams already open. A removed node keeps its state but leaves the ordered list.
 * Counters of open streams and mapped buffers fall as streams stop and go, which shows a test what
 * was left open. The backend must outlive its streams.
 */
#include "FakeCameraBackend.h"

#include "platform/core/HostClock.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <thread>

namespace norvale::testing {

using platform::CameraDeviceError;

namespace {

constexpr int kBuffers = 4;
// Integer division gives 33,333,333 ns between frames.
constexpr int64_t kFrameNs = platform::kNsPerSecond / 30;

// Adding 0.5 makes the cast round to nearest. The clamp is needed at the ends: full-range U of
// pure blue is 128 + 127.5, which rounds to 256 and is brought back to 255.
int clampByte(double v) { return std::clamp(static_cast<int>(v + 0.5), 0, 255); }

// BT.601 YUV of a bar, full range (JPEG) or video range (camera YUV).
void yuv601(const Rgb& c, bool fullRange, int& y, int& u, int& v) {
    // White (255, 255, 255) gives yf = 255 and no colour difference, so y is 255 in full range or
    // 16 + 219 = 235 in video range, with u and v at 128.
    const double yf = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    const double uf = (c.b - yf) / 1.772;
    const double vf = (c.r - yf) / 1.402;
    if (fullRange) {
        y = clampByte(yf);
        u = clampByte(128 + uf);
        v = clampByte(128 + vf);
    } else {
        y = clampByte(16 + yf * 219.0 / 255.0);
        u = clampByte(128 + uf * 224.0 / 255.0);
        v = clampByte(128 + vf * 224.0 / 255.0);
    }
}

// At width 640 a bar is 80 pixels wide: x = 79 is bar 0 and x = 80 is bar 1. The limit of 7 keeps
// the index inside the table.
const Rgb& barAt(int x, int width) { return kColourBars[static_cast<size_t>(std::min(7, x * 8 / width))]; }

// Encodes one picture with libavcodec. The result is empty when the encoder can't be opened or
// gives no packet.
std::vector<uint8_t> jpegBars(int width, int height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    // This layout halves chroma across but not down, so the loop below writes U and V on each row,
    // at even x only.
    c->pix_fmt = AV_PIX_FMT_YUVJ422P;
    c->color_range = AVCOL_RANGE_JPEG;
    c->time_base = {1, 30};
    // With this flag the encoder takes a fixed quantizer from the quality value, which is given in
    // lambda units. A low quantizer such as 2 keeps the colours close.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    std::vector<uint8_t> out;
    if (avcodec_open2(c, codec, nullptr) == 0) {
        AVFrame* f = av_frame_alloc();
        f->format = c->pix_fmt;
        f->width = width;
        f->height = height;
        // Format and size must be set before this call, which works out the planes from them. Rows
        // are then addressed by linesize, which may be larger than the width.
        av_frame_get_buffer(f, 0);
        for (int yy = 0; yy < height; ++yy)
            for (int x = 0; x < width; ++x) {
                int y, u, v;
                yuv601(barAt(x, width), true, y, u, v);
                f->data[0][yy * f->linesize[0] + x] = static_cast<uint8_t>(y);
                if (!(x & 1)) {
                    f->data[1][yy * f->linesize[1] + x / 2] = static_cast<uint8_t>(u);
                    f->data[2][yy * f->linesize[2] + x / 2] = static_cast<uint8_t>(v);
                }
            }
        f->quality = c->global_quality;
        AVPacket* p = av_packet_alloc();
        // The packet owns its bytes and is freed next, so they are copied out.
        if (avcodec_send_frame(c, f) == 0 && avcodec_receive_packet(c, p) == 0) out.assign(p->data, p->data + p->size);
        av_packet_free(&p);
        av_frame_free(&f);
    }
    avcodec_free_context(&c);
    return out;
}

}  // namespace

// Formats other than MJPEG get YUYV bytes, two per pixel: 640 x 480 makes 614,400. The width must
// be even, since pixels are written in pairs.
std::vector<uint8_t> colourBarBytes(uint32_t pixelFormat, int width, int height) {
    if (pixelFormat == platform::kPixelFormatMJPEG) return jpegBars(width, height);
    std::vector<uint8_t> bytes(static_cast<size_t>(width * height * 2));
    for (int yy = 0; yy < height; ++yy)
        for (int x = 0; x < width; x += 2) {
            int y, u, v;
            // A pair shares one U and one V, and here also the luma of its left pixel.
            yuv601(barAt(x, width), false, y, u, v);
            uint8_t* p = bytes.data() + static_cast<size_t>((yy * width + x) * 2);
            p[0] = static_cast<uint8_t>(y);
            p[1] = static_cast<uint8_t>(u);
            p[2] = static_cast<uint8_t>(y);
            p[3] = static_cast<uint8_t>(v);
        }
    return bytes;
}

platform::CameraNode fakeNode(const std::string& id, const std::string& name, int number) {
    platform::CameraNode node;
    node.id = id;
    node.name = name;
    node.path = "/dev/video" + std::to_string(number);
    // Both MJPEG sizes come before the YUYV ones, so the node's first format is MJPEG at 1280 x
    // 720.
    for (uint32_t format : {platform::kPixelFormatMJPEG, platform::kPixelFormatYUYV})
        for (auto [w, h] : {std::pair{1280, 720}, std::pair{640, 480}})
            node.formats.push_back({format, w, h, {{30, 30}, {15, 15}}});
    return node;
}

// One open stream on a node. Its own m_streaming says whether it holds the node and four buffers,
// while the flag in the shared state tells other streams that the node is taken.
class FakeCameraStream final : public platform::CameraStream {
public:
    FakeCameraStream(FakeCameraBackend& backend, std::string id) : m_backend(backend), m_id(std::move(id)) {}
    ~FakeCameraStream() override {
        // This takes the backend's mutex itself, so it has to finish before the lock below.
        stopStreaming();
        std::lock_guard lock(m_backend.m_mutex);
        --m_backend.m_counts.openStreams;
    }

    platform::Expected<void, CameraDeviceError> start(const platform::CameraNodeFormat& format, double) override {
        // On a restart the stream first gives up its own hold; otherwise it would find the node
        // busy and fail.
        stopStreaming();
        std::lock_guard lock(m_backend.m_mutex);
        auto it = m_backend.m_states.find(m_id);
        if (it == m_backend.m_states.end() || !it->second.present)
            return platform::unexpected(CameraDeviceError{CameraDeviceError::Code::disconnected, 19, m_id});
        if (it->second.streaming) return platform::unexpected(CameraDeviceError{CameraDeviceError::Code::busy, 16, m_id});
        it->second.streaming = true;
        it->second.format = format;
        m_streaming = true;
        m_format = format;
        m_bytes = colourBarBytes(format.pixelFormat, format.width, format.height);
        m_backend.m_counts.mappedBuffers += kBuffers;
        // The first frame is due at once.
        m_nextNs = platform::hostTimeNs();
        return {};
    }

    platform::Expected<std::optional<platform::RawCameraFrame>, CameraDeviceError> dequeue(int timeoutMs) override {
        {
            std::lock_guard lock(m_backend.m_mutex);
            auto it = m_backend.m_states.find(m_id);
            if (it == m_backend.m_states.end() || !it->second.present)
                return platform::unexpected(CameraDeviceError{CameraDeviceError::Code::disconnected, 19, m_id});
            // The exchange clears the failure as it takes it, so one call fails and the next goes
            // on normally. A paused node reports it too, as this comes first.
            if (auto failure = std::exchange(it->second.nextFailure, std::nullopt))
                return platform::unexpected(CameraDeviceError{*failure, 5, m_id});
            if (it->second.paused) {
                // A pause gives an empty result, not an error. The short sleep keeps a polling
                // caller from spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
                return std::optional<platform::RawCameraFrame>();
            }
        }
        // Frames come at the node's pace: one every 1/30 s of host time.
        const int64_t wait = m_nextNs - platform::hostTimeNs();
        // The frame isn't due within the timeout, so the due time stays as it is for the next
        // call. With 33 ms to go and a timeout of 20, the first call returns nothing and the
        // second waits the remaining 13.
        if (wait > static_cast<int64_t>(timeoutMs) * 1'000'000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return std::optional<platform::RawCameraFrame>();
        }
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        platform::RawCameraFrame frame;
        frame.pixelFormat = m_format.pixelFormat;
        frame.width = m_format.width;
        frame.height = m_format.height;
        frame.bytes = m_bytes;
        frame.timestampNs = platform::hostTimeNs();
        // Counting from the due time keeps late wake-ups from slowing the pace. The second value
        // limits catching up: after a second without calls, two more frames follow at once, not
        // thirty.
        m_nextNs = std::max(m_nextNs + kFrameNs, frame.timestampNs - kFrameNs);
        std::lock_guard lock(m_backend.m_mutex);
        ++m_backend.m_states[m_id].served;
        return std::optional<platform::RawCameraFrame>(std::move(frame));
    }

    void stopStreaming() override {
        if (!m_streaming) return;
        // Cleared first, so a repeated stop, such as the destructor's, does not subtract the
        // buffers twice.
        m_streaming = false;
        std::unique_lock lock(m_backend.m_mutex);
        // Looks the state up afresh on each call, because the mutex is released during the wait
        // and the states may change.
        auto held = [&] {
            auto it = m_backend.m_states.find(m_id);
            return it != m_backend.m_states.end() && it->second.holdsStops;
        };
        // While a test holds stops, the node still counts as streaming and its buffers as mapped.
        // The raised counter tells the test that a stream has got this far.
        if (held()) {
            ++m_backend.m_heldStops;
            m_backend.m_stopsReleased.wait(lock, [&] { return !held(); });
            --m_backend.m_heldStops;
        }
        if (auto it = m_backend.m_states.find(m_id); it != m_backend.m_states.end()) it->second.streaming = false;
        m_backend.m_counts.mappedBuffers -= kBuffers;
    }

    platform::CameraNodeFormat activeFormat() const override { return m_format; }

private:
    FakeCameraBackend& m_backend;
    const std::string m_id;
    bool m_streaming = false;
    platform::CameraNodeFormat m_format;
    std::vector<uint8_t> m_bytes;
    int64_t m_nextNs = 0;
};

void FakeCameraBackend::setNodes(std::vector<platform::CameraNode> nodes) {
    std::lock_guard lock(m_mutex);
    m_order.clear();
    // Nodes are marked absent, not erased, so their settings and frame counts survive and a stream
    // open on one reports a disconnection at its next dequeue.
    for (auto& [id, state] : m_states) state.present = false;
    for (auto& node : nodes) {
        auto& state = m_states[node.id];
        state.node = node;
        state.present = true;
        m_order.push_back(node.id);
    }
}

void FakeCameraBackend::addNode(platform::CameraNode node) {
    std::lock_guard lock(m_mutex);
    auto& state = m_states[node.id];
    state.node = node;
    state.present = true;
    // Taking the id out first keeps it from being listed twice; a node added again moves to the
    // end.
    m_order.erase(std::remove(m_order.begin(), m_order.end(), node.id), m_order.end());
    m_order.push_back(node.id);
}

void FakeCameraBackend::removeNode(const std::string& id) {
    std::lock_guard lock(m_mutex);
    if (auto it = m_states.find(id); it != m_states.end()) it->second.present = false;
    m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
}

void FakeCameraBackend::deny(const std::string& id, bool denied) {
    std::lock_guard lock(m_mutex);
    // An unknown id gets a state here, so a node can be denied before it is added. It stays
    // unlisted until then, as the order list is untouched.
    m_states[id].denied = denied;
}

void FakeCameraBackend::failNextDequeue(const std::string& id, CameraDeviceError::Code code) {
    std::lock_guard lock(m_mutex);
    m_states[id].nextFailure = code;
}

void FakeCameraBackend::setPaused(const std::string& id, bool paused) {
    std::lock_guard lock(m_mutex);
    m_states[id].paused = paused;
}

void FakeCameraBackend::holdStreamStops(const std::string& id, bool held) {
    {
        std::lock_guard lock(m_mutex);
        m_states[id].holdsStops = held;
    }
    // Wakes all waiters, since streams of different nodes share this condition and each checks its
    // own id.
    m_stopsReleased.notify_all();
}

int FakeCameraBackend::heldStops() const {
    std::lock_guard lock(m_mutex);
    return m_heldStops;
}

FakeCameraBackend::Counts FakeCameraBackend::counts() const {
    std::lock_guard lock(m_mutex);
    return m_counts;
}

int FakeCameraBackend::framesServed(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(id);
    // The count belongs to the node, so it runs on across streams and removal.
    return it == m_states.end() ? 0 : it->second.served;
}

std::optional<platform::CameraNodeFormat> FakeCameraBackend::streamingFormat(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(id);
    if (it == m_states.end() || !it->second.streaming) return std::nullopt;
    return it->second.format;
}

// One node that isn't denied is enough: of two nodes with one denied the answer is granted, with
// both denied it is denied.
platform::CameraAccess FakeCameraBackend::access() {
    std::lock_guard lock(m_mutex);
    if (m_order.empty()) return platform::CameraAccess::noNodes;
    for (const auto& id : m_order)
        if (!m_states[id].denied) return platform::CameraAccess::granted;
    return platform::CameraAccess::denied;
}

// Denied nodes are left out here but stay in the order list, which lets access tell denial from
// having no nodes.
std::vector<platform::CameraNode> FakeCameraBackend::listNodes() {
    std::lock_guard lock(m_mutex);
    std::vector<platform::CameraNode> nodes;
    for (const auto& id : m_order)
        if (!m_states[id].denied) nodes.push_back(m_states[id].node);
    return nodes;
}

// Refusals change no counter. A node already streaming can be opened again; it is start that
// reports it busy. The stream's destructor lowers openStreams, while opens keeps the total.
platform::Expected<std::unique_ptr<platform::CameraStream>, CameraDeviceError> FakeCameraBackend::open(const platform::CameraNode& node) {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(node.id);
    if (it == m_states.end() || !it->second.present)
        return platform::unexpected(CameraDeviceError{CameraDeviceError::Code::disconnected, 2, node.id});
    if (it->second.denied) return platform::unexpected(CameraDeviceError{CameraDeviceError::Code::notAuthorized, 13, node.id});
    ++m_counts.openStreams;
    ++m_counts.opens;
    return std::unique_ptr<platform::CameraStream>(std::make_unique<FakeCameraStream>(*this, node.id));
}

}  // namespace norvale::testing
