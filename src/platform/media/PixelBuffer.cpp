/*
 * Keeps the planes of a picture in one reference-counted record, filled in one of two ways. An
 * owned record takes a single aligned block and points each plane into it; a wrapped one borrows
 * the caller's pointers and strides and remembers how to give them back. Copies of a buffer share
 * the record, and its destructor runs whichever cleanup applies. The accessors read the record and
 * fall back to neutral values on a null buffer.
 */
#include "platform/media/PixelBuffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace norvale::platform {

namespace {
constexpr int kRowAlignment = 64;
// Rounds up to the next multiple of 64: 400 bytes become 448, while 448 stays 448.
int alignedRow(int bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }
}  // namespace

struct PixelBuffer::Storage {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    int planes = 1;
    int strides[3] = {0, 0, 0};
    int heights[3] = {0, 0, 0};
    uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    uint8_t* data = nullptr;   // owned planes, when not wrapped
    size_t size = 0;           // bytes at data, padding included
    void* owner = nullptr;     // wrapped planes: who holds them
    void (*release)(void*) = nullptr;
    // Allocated storage has no release callback, and wrapped storage has null data, which free
    // ignores, so one destructor serves both.
    ~Storage() {
        if (release) release(owner);
        std::free(data);
    }
};

namespace {
int planesOf(PixelFormat format) { return format == PixelFormat::bgra ? 1 : format == PixelFormat::nv12 ? 2 : 3; }
}  // namespace

PixelBuffer::StoragePtr PixelBuffer::allocate(PixelFormat format, int width, int height) {
    assert(width > 0 && height > 0);
    StoragePtr s(new Storage);
    s->format = format;
    s->width = width;
    s->height = height;
    s->planes = planesOf(format);
    if (format == PixelFormat::bgra) {
        s->strides[0] = alignedRow(width * 4);
        s->heights[0] = height;
    } else {
        s->strides[0] = alignedRow(width);
        s->heights[0] = height;
        // Chroma width rounds up so an odd last column keeps its sample: width 5 gives 3 bytes per
        // planar row, or 6 for NV12, whose Cb and Cr alternate.
        const int chromaRow = format == PixelFormat::nv12 ? (width + 1) / 2 * 2 : (width + 1) / 2;
        for (int p = 1; p < s->planes; ++p) {
            s->strides[p] = alignedRow(chromaRow);
            s->heights[p] = (height + 1) / 2;
        }
    }
    // Planes lie back to back. For NV12 at 100 by 50, luma takes 128 * 50 = 6400 bytes, chroma
    // starts at 6400 and takes 128 * 25 = 3200, and the spare row brings the size to 9728.
    size_t offsets[3] = {0, 0, 0};
    size_t total = 0;
    for (int p = 0; p < s->planes; ++p) {
        offsets[p] = total;
        total += static_cast<size_t>(s->strides[p]) * static_cast<size_t>(s->heights[p]);
    }
    // Extra row of padding: SIMD scalers may read a little past the last row.
    s->size = (total + static_cast<size_t>(s->strides[0]) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    s->data = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, s->size));
    // Strides are multiples of 64, so every offset is too and each plane starts aligned.
    for (int p = 0; p < s->planes; ++p) s->plane[p] = s->data + offsets[p];
    return s;
}

PixelBuffer PixelBuffer::wrap(PixelFormat format, int width, int height, uint8_t* const planes[], const int strides[],
                              void* owner, void (*release)(void*)) {
    assert(width > 0 && height > 0);
    auto s = std::make_shared<Storage>();
    s->format = format;
    s->width = width;
    s->height = height;
    s->planes = planesOf(format);
    for (int p = 0; p < s->planes; ++p) {
        s->plane[p] = planes[p];
        // The caller's stride is kept as given, so wrapped rows need not have the 64-byte padding.
        s->strides[p] = strides[p];
        s->heights[p] = p == 0 ? height : (height + 1) / 2;
    }
    s->owner = owner;
    s->release = release;
    return PixelBuffer(std::move(s));
}

// For storage from allocate: size covers row padding and the spare row, so those are zeroed as
// well.
void PixelBuffer::clear(Storage& storage) { std::memset(storage.data, 0, storage.size); }

// Defined here because Storage is an incomplete type outside this file.
void PixelBuffer::StorageDelete::operator()(Storage* storage) const { delete storage; }

PixelBuffer PixelBuffer::create(PixelFormat format, int width, int height) {
    StoragePtr s = allocate(format, width, height);
    clear(*s);
    // The shared pointer takes over StorageDelete along with the storage.
    return PixelBuffer(std::shared_ptr<Storage>(std::move(s)));
}

// A null buffer also answers bgra, so the format cannot tell whether there is a picture.
PixelFormat PixelBuffer::format() const { return m_storage ? m_storage->format : PixelFormat::bgra; }
int PixelBuffer::width() const { return m_storage ? m_storage->width : 0; }
int PixelBuffer::height() const { return m_storage ? m_storage->height : 0; }
int PixelBuffer::planeCount() const { return m_storage ? m_storage->planes : 0; }

uint8_t* PixelBuffer::planeData(int plane) const {
    if (!m_storage || plane < 0 || plane >= m_storage->planes) return nullptr;
    return m_storage->plane[plane];
}

int PixelBuffer::bytesPerRow(int plane) const {
    if (!m_storage || plane < 0 || plane >= m_storage->planes) return 0;
    return m_storage->strides[plane];
}

int PixelBuffer::planeHeight(int plane) const {
    if (!m_storage || plane < 0 || plane >= m_storage->planes) return 0;
    return m_storage->heights[plane];
}

}  // namespace norvale::platform
