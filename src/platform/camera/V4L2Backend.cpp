/*
 * Finds capture nodes by scanning a device directory for numbered video files, and streams
 * pictures from one of them through memory-mapped driver buffers. Listing and access checks open
 * each file, query it and close it again. Opening a camera keeps the file, offers it to libv4l2
 * where that is built in, and moves it into a stream. A stream is started, dequeued from
 * repeatedly and stopped. Each dequeue copies the picture out and gives the buffer back to the
 * driver before it returns a frame.
 */
#include "platform/camera/V4L2Backend.h"

#include "platform/core/HostClock.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/ioctl.h>
#if __has_include(<libv4l2.h>)
#include <libv4l2.h>
#define NORVALE_HAVE_LIBV4L2 1
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace norvale::platform {

namespace {

// This is a request: the driver may grant another number, so start loops over the count it gets
// back.
constexpr uint32_t kBufferCount = 4;

// Retries an ioctl interrupted by a signal. Listing speaks to the driver directly, so only the
// formats the hardware offers show up; a streaming node goes through libv4l2.
int xioctl(int fd, unsigned long request, void* arg, bool wrapped = false) {
    int result;
    do {
#ifdef NORVALE_HAVE_LIBV4L2
        result = wrapped ? v4l2_ioctl(fd, request, arg) : ::ioctl(fd, request, arg);
#else
        (void)wrapped;
        result = ::ioctl(fd, request, arg);
#endif
    } while (result == -1 && errno == EINTR);
    return result;
}

// Closes a node file on every path out.
class NodeFile {
public:
    explicit NodeFile(int fd = -1) : m_fd(fd) {}
    ~NodeFile() { reset(); }
    // The source is left with -1, so its destructor does not close the descriptor that has moved
    // here.
    NodeFile(NodeFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_wrapped(std::exchange(other.m_wrapped, false)) {}
    NodeFile& operator=(NodeFile&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
            m_wrapped = std::exchange(other.m_wrapped, false);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    bool isWrapped() const { return m_wrapped; }
    // Hands the file to libv4l2, which then converts and maps on our behalf.
    void wrap() {
#ifdef NORVALE_HAVE_LIBV4L2
        // v4l2_fd_open returns the same descriptor on success and -1 on failure. After a failure
        // the file stays unwrapped and calls keep going straight to the driver.
        if (m_fd >= 0 && !m_wrapped && v4l2_fd_open(m_fd, 0) == m_fd) m_wrapped = true;
#endif
    }
    // A wrapped descriptor has to be closed through libv4l2, which keeps state of its own for it.
    // Setting m_fd to -1 makes a second call harmless.
    void reset() {
        if (m_fd < 0) return;
#ifdef NORVALE_HAVE_LIBV4L2
        if (m_wrapped) v4l2_close(m_fd);
        else ::close(m_fd);
#else
        ::close(m_fd);
#endif
        m_fd = -1;
        m_wrapped = false;
    }

private:
    int m_fd;
    bool m_wrapped = false;
};

Expected<NodeFile, CameraDeviceError> openNode(const std::string& path) {
    // Mapping the buffers shared and writable needs O_RDWR. O_NONBLOCK makes a dequeue without a
    // waiting frame fail with EAGAIN instead of blocking, and the stream relies on that.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unexpected(CameraDeviceError::fromErrno(errno, "open " + path));
    return NodeFile(fd);
}

// Accepts a node only if it offers both video capture and streaming I/O, because the stream works
// with mapped buffers and has no read() path.
Expected<v4l2_capability, CameraDeviceError> queryCapture(int fd, const std::string& path) {
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == -1) {
        const int error = errno;
        // A character device that does not speak V4L2 at all.
        if (error == ENOTTY || error == EINVAL) return unexpected(CameraDeviceError{CameraDeviceError::Code::notACamera, error, path});
        return unexpected(CameraDeviceError::fromErrno(error, "query " + path));
    }
    // The capabilities field covers the whole physical device, while device_caps covers this node
    // alone. Without the choice, a camera's metadata node could pass for a capture node because
    // its sibling captures video.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return unexpected(CameraDeviceError{CameraDeviceError::Code::notACamera, 0, path});
    return cap;
}

// The driver reports seconds per frame, so each fraction is inverted: an interval of 1/30 becomes
// 30 frames per second. The loop ends when the driver refuses the next index, and a node that
// lists no intervals gives an empty result.
std::vector<FrameRateRange> frameRates(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height) {
    std::vector<FrameRateRange> ranges;
    v4l2_frmivalenum ival{};
    ival.pixel_format = pixelFormat;
    ival.width = width;
    ival.height = height;
    for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
        if (ival.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            if (ival.discrete.numerator == 0) continue;
            const double fps = static_cast<double>(ival.discrete.denominator) / ival.discrete.numerator;
            ranges.push_back({fps, fps});
        } else {
            const auto& s = ival.stepwise;
            if (s.min.numerator == 0 || s.max.numerator == 0) break;
            // The shortest interval is the highest rate, so the ends swap: a minimum of 1/60 and a
            // maximum of 1/5 give a = 60 and b = 5, stored as 5 to 60. The step size is not kept.
            const double a = static_cast<double>(s.min.denominator) / s.min.numerator;
            const double b = static_cast<double>(s.max.denominator) / s.max.numerator;
            ranges.push_back({std::min(a, b), std::max(a, b)});
            // One entry describes the whole range, so there is nothing further to ask for.
            break;
        }
    }
    return ranges;
}

// Walks formats, then the sizes of each format, then the rates of each size, stopping each walk at
// the first index the driver refuses. The result keeps the driver's order.
std::vector<CameraNodeFormat> listFormats(int fd) {
    std::vector<CameraNodeFormat> formats;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        if ((desc.flags & V4L2_FMT_FLAG_EMULATED) || !isDecodable(desc.pixelformat)) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            uint32_t w, h;
            if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                w = size.discrete.width;
                h = size.discrete.height;
            } else {
                // A continuous range: offer its largest picture.
                w = size.stepwise.max_width;
                h = size.stepwise.max_height;
            }
            formats.push_back({desc.pixelformat, static_cast<int32_t>(w), static_cast<int32_t>(h), frameRates(fd, desc.pixelformat, w, h)});
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
        }
    }
    return formats;
}

// The by-id link that leads to `path`, if any.
std::string byIdName(const std::string& directory, const std::string& path) {
    std::error_code ec;
    // Both sides are resolved to their real paths, so a match does not depend on how either was
    // spelled.
    const auto target = std::filesystem::canonical(path, ec);
    if (ec) return {};
    // If there is no by-id directory, the error code overload yields an empty range and the caller
    // gets an empty name. A dangling link fails to resolve and is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(directory) / "v4l" / "by-id", ec)) {
        std::error_code linkError;
        if (std::filesystem::canonical(entry.path(), linkError) == target && !linkError) return entry.path().filename().string();
    }
    return {};
}

// The driver's text fields have a fixed size: the text ends at the first zero byte, or at the
// field's end if there is none.
std::string text(const uint8_t* bytes, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

// Memory must be unmapped by the same route it was mapped, so callers pass the same wrapped state
// here and to unmapBuffer.
void* mapBuffer(void* start, size_t length, int protection, int flags, int fd, int64_t offset, bool wrapped) {
#ifdef NORVALE_HAVE_LIBV4L2
    if (wrapped) return v4l2_mmap(start, length, protection, flags, fd, offset);
#endif
    (void)wrapped;
    return ::mmap(start, length, protection, flags, fd, offset);
}

void unmapBuffer(void* start, size_t length, bool wrapped) {
#ifdef NORVALE_HAVE_LIBV4L2
    if (wrapped) {
        v4l2_munmap(start, length);
        return;
    }
#endif
    (void)wrapped;
    ::munmap(start, length);
}

// Owns the node file, the mapped buffers and the streaming state. Two flags and the list of
// mappings record how far start got, so stopStreaming can undo exactly that much. There is no
// lock, so calls must not overlap.
class V4L2Stream final : public CameraStream {
public:
    V4L2Stream(NodeFile file, std::string path) : m_file(std::move(file)), m_path(std::move(path)) {}
    ~V4L2Stream() override {
        // Stopping needs the open descriptor, so the file is closed afterwards.
        stopStreaming();
        m_file.reset();
    }

    Expected<void, CameraDeviceError> start(const CameraNodeFormat& format, double framesPerSecond) override {
        // Makes start usable as a restart: drivers refuse a new format while buffers are still
        // allocated.
        stopStreaming();
        const int fd = m_file.get();
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.pixelformat = format.pixelFormat;
        fmt.fmt.pix.width = static_cast<uint32_t>(format.width);
        fmt.fmt.pix.height = static_cast<uint32_t>(format.height);
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd, VIDIOC_S_FMT, &fmt, m_file.isWrapped()) == -1) return unexpected(CameraDeviceError::fromErrno(errno, "set format on " + m_path));
        // A driver may change the request to something it supports and still report success. If
        // 1280x720 comes back as 1280x800, the call fails here instead of delivering pictures of
        // an unexpected size.
        if (fmt.fmt.pix.pixelformat != format.pixelFormat || static_cast<int32_t>(fmt.fmt.pix.width) != format.width ||
            static_cast<int32_t>(fmt.fmt.pix.height) != format.height)
            return unexpected(CameraDeviceError{CameraDeviceError::Code::unsupportedFormat, 0, m_path});
        if (framesPerSecond > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            // The interval is written in thousandths to keep fractional rates: 29.97 becomes
            // 1000/29970. Adding 0.5 rounds to the nearest integer. A rate of zero or less skips
            // this step and leaves the node's rate alone.
            parm.parm.capture.timeperframe.numerator = 1000;
            parm.parm.capture.timeperframe.denominator = static_cast<uint32_t>(framesPerSecond * 1000 + 0.5);
            xioctl(fd, VIDIOC_S_PARM, &parm, m_file.isWrapped());   // a node without frame-rate control keeps its own
        }
        v4l2_requestbuffers req{};
        req.count = kBufferCount;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd, VIDIOC_REQBUFS, &req, m_file.isWrapped()) == -1) return unexpected(CameraDeviceError::fromErrno(errno, "request buffers on " + m_path));
        // Set as soon as the driver has allocated, so a failure in the loop below also releases
        // the buffers.
        m_hasBuffers = true;
        // Every buffer is mapped and queued before streaming starts, since the driver can fill
        // only queued ones.
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd, VIDIOC_QUERYBUF, &buf, m_file.isWrapped()) == -1) return fail("query buffer");
            void* data = mapBuffer(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset, m_file.isWrapped());
            if (data == MAP_FAILED) return fail("map buffer");
            // Recorded before queueing, so a failed queue call still unmaps it. The position in
            // m_maps equals the driver's buffer index, which dequeue uses for its lookup.
            m_maps.push_back({data, buf.length});
            if (xioctl(fd, VIDIOC_QBUF, &buf, m_file.isWrapped()) == -1) return fail("queue buffer");
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd, VIDIOC_STREAMON, &type, m_file.isWrapped()) == -1) return fail("stream on");
        m_streaming = true;
        // Kept only after full success, together with its frame rate ranges, and stamped on each
        // frame by dequeue.
        m_format = format;
        return {};
    }

    // An empty optional means no picture this time: a timeout, a signal, nothing ready after all,
    // or a picture the driver marked as broken. The caller can simply call again. An error means
    // that polling, dequeueing or requeueing failed, or that the stream was not started. A
    // negative timeout waits without limit.
    Expected<std::optional<RawCameraFrame>, CameraDeviceError> dequeue(int timeoutMs) override {
        if (!m_streaming) return unexpected(CameraDeviceError{CameraDeviceError::Code::io, 0, "not streaming"});
        pollfd p{m_file.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, timeoutMs);
        if (ready == 0) return std::optional<RawCameraFrame>();
        if (ready < 0) {
            if (errno == EINTR) return std::optional<RawCameraFrame>();
            return unexpected(CameraDeviceError::fromErrno(errno, "poll " + m_path));
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // A vanished node reports an error on poll; the dequeue below tells which.
        }
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(m_file.get(), VIDIOC_DQBUF, &buf, m_file.isWrapped()) == -1) {
            // Poll may wake with no frame to take; with a non-blocking file that shows up here and
            // is no failure.
            if (errno == EAGAIN) return std::optional<RawCameraFrame>();
            return unexpected(CameraDeviceError::fromErrno(errno, "dequeue from " + m_path));
        }
        RawCameraFrame frame;
        frame.pixelFormat = m_format.pixelFormat;
        frame.width = m_format.width;
        frame.height = m_format.height;
        if (buf.index < m_maps.size()) {
            const auto* data = static_cast<const uint8_t*>(m_maps[buf.index].data);
            // Compressed pictures vary in size, so bytesused is copied, not the whole buffer, and
            // never more than was mapped. The copy must be done before the buffer is requeued, as
            // the driver may then overwrite it.
            frame.bytes.assign(data, data + std::min<size_t>(buf.bytesused, m_maps[buf.index].length));
        }
        const bool monotonic = (buf.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
        // Seconds and microseconds become nanoseconds: 12 s and 345678 us give 12345678000. If the
        // stamp is not on the monotonic clock, or is zero, the time of this call is used instead.
        const int64_t stamped = static_cast<int64_t>(buf.timestamp.tv_sec) * kNsPerSecond + static_cast<int64_t>(buf.timestamp.tv_usec) * 1000;
        frame.timestampNs = monotonic && stamped > 0 ? stamped : hostTimeNs();
        // Read before requeueing, because that call can rewrite the flags in buf.
        const bool broken = buf.flags & V4L2_BUF_FLAG_ERROR;
        // Broken pictures are requeued too, otherwise each one would cost the driver a buffer
        // until none were left.
        if (xioctl(m_file.get(), VIDIOC_QBUF, &buf, m_file.isWrapped()) == -1) return unexpected(CameraDeviceError::fromErrno(errno, "requeue on " + m_path));
        if (broken) return std::optional<RawCameraFrame>();
        return std::optional<RawCameraFrame>(std::move(frame));
    }

    // Undoes start in reverse: stop the driver, unmap, then free the buffers with a count of zero,
    // which a driver may refuse while they are mapped. Driver results are ignored, so the mappings
    // go even if the node has vanished. Calling it again, or after a partial start, does only what
    // is left to do.
    void stopStreaming() override {
        if (!m_file.isOpen()) return;
        if (m_streaming) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            xioctl(m_file.get(), VIDIOC_STREAMOFF, &type, m_file.isWrapped());
            m_streaming = false;
        }
        for (const auto& map : m_maps) unmapBuffer(map.data, map.length, m_file.isWrapped());
        m_maps.clear();
        if (m_hasBuffers) {
            v4l2_requestbuffers req{};
            req.count = 0;
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            xioctl(m_file.get(), VIDIOC_REQBUFS, &req, m_file.isWrapped());
            m_hasBuffers = false;
        }
    }

    // While streaming this is the format given to start. Otherwise the driver is asked, and the
    // answer has no frame rates; if the query fails, all fields are zero or empty.
    CameraNodeFormat activeFormat() const override {
        if (m_streaming) return m_format;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(m_file.get(), VIDIOC_G_FMT, &fmt, m_file.isWrapped()) == -1) return {};
        return {fmt.fmt.pix.pixelformat, static_cast<int32_t>(fmt.fmt.pix.width), static_cast<int32_t>(fmt.fmt.pix.height), {}};
    }

private:
    struct Mapping {
        void* data;
        size_t length;
    };
    Unexpected<CameraDeviceError> fail(const char* what) {
        // Saved first, because the cleanup makes system calls that can overwrite errno.
        const int error = errno;
        stopStreaming();
        return unexpected(CameraDeviceError::fromErrno(error, std::string(what) + " on " + m_path));
    }

    NodeFile m_file;
    const std::string m_path;
    std::vector<Mapping> m_maps;
    bool m_hasBuffers = false;
    bool m_streaming = false;
    CameraNodeFormat m_format;
};

// Node files in number order: video2 before video10.
std::vector<std::string> nodeFiles(const std::string& directory) {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        const std::string name = entry.path().filename().string();
        // The prefix is five characters long, so a file named just "video" has no number and is
        // left out.
        if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
        const std::string digits = name.substr(5);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        found.emplace_back(std::stol(digits), entry.path().string());
    }
    // Pairs compare by number first, so the numeric order decides and the path only breaks ties.
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& f : found) paths.push_back(std::move(f.second));
    return paths;
}

}  // namespace

V4L2Backend::V4L2Backend(std::string deviceDirectory) : m_directory(std::move(deviceDirectory)) {}

Expected<CameraNode, CameraDeviceError> V4L2Backend::describe(const std::string& path) const {
    auto file = openNode(path);
    if (!file) return unexpected(file.error());
    auto cap = queryCapture(file->get(), path);
    if (!cap) return unexpected(cap.error());
    CameraNode node;
    node.path = path;
    node.name = text(cap->card, sizeof cap->card);
    node.id = byIdName(m_directory, path);
    // Without a by-id link, the bus info tells two cameras of the same model apart.
    if (node.id.empty()) node.id = node.name + " " + text(cap->bus_info, sizeof cap->bus_info);
    node.formats = listFormats(file->get());
    return node;
}

// The first camera that opens settles it as granted. Denied needs at least one refusal and no
// other kind of failure: two refused nodes give denied, but two refused and one busy give noNodes,
// as does an empty directory. Files that open but are no camera do not count.
CameraAccess V4L2Backend::access() {
    int denied = 0;
    int others = 0;
    for (const std::string& path : nodeFiles(m_directory)) {
        auto file = openNode(path);
        if (file) {
            if (queryCapture(file->get(), path)) return CameraAccess::granted;
            continue;   // opens, but is no camera
        }
        if (file.error().code == CameraDeviceError::Code::notAuthorized) ++denied;
        else ++others;
    }
    return denied > 0 && others == 0 ? CameraAccess::denied : CameraAccess::noNodes;
}

std::vector<CameraNode> V4L2Backend::listNodes() {
    std::vector<CameraNode> nodes;
    for (const std::string& path : nodeFiles(m_directory)) {
        // A node that cannot be opened or queried is left out, and the rest are still listed.
        auto node = describe(path);
        if (node) nodes.push_back(std::move(*node));
    }
    return nodes;
}

Expected<std::unique_ptr<CameraStream>, CameraDeviceError> V4L2Backend::open(const CameraNode& node) {
    auto file = openNode(node.path);
    if (!file) return unexpected(file.error());
    auto cap = queryCapture(file->get(), node.path);
    if (!cap) return unexpected(cap.error());   // the file closes on the way out
    // Wrapped only after the query, so the capabilities checked are the driver's own.
    file->wrap();
    return std::unique_ptr<CameraStream>(std::make_unique<V4L2Stream>(std::move(*file), node.path));
}

}  // namespace norvale::platform
