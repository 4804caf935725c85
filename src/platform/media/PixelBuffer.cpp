#include "platform/media/PixelBuffer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

namespace norvale::platform {

namespace {
constexpr int kRowAlignment = 64;
int alignedRow(int bytes) { return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }
}  // namespace

struct PixelBuffer::Storage {
    PixelFormat format = PixelFormat::bgra;
    int width = 0;
    int height = 0;
    int planes = 1;
    int strides[2] = {0, 0};
    int heights[2] = {0, 0};
    size_t offsets[2] = {0, 0};
    uint8_t* data = nullptr;
    size_t size = 0;   // bytes at data, padding included
    ~Storage() { std::free(data); }
};

PixelBuffer::StoragePtr PixelBuffer::allocate(PixelFormat format, int width, int height) {
    assert(width > 0 && height > 0);
    StoragePtr s(new Storage);
    s->format = format;
    s->width = width;
    s->height = height;
    if (format == PixelFormat::bgra) {
        s->planes = 1;
        s->strides[0] = alignedRow(width * 4);
        s->heights[0] = height;
    } else {
        s->planes = 2;
        s->strides[0] = alignedRow(width);
        s->heights[0] = height;
        s->strides[1] = alignedRow((width + 1) / 2 * 2);
        s->heights[1] = (height + 1) / 2;
    }
    size_t total = 0;
    for (int p = 0; p < s->planes; ++p) {
        s->offsets[p] = total;
        total += static_cast<size_t>(s->strides[p]) * static_cast<size_t>(s->heights[p]);
    }
    // Extra row of padding: SIMD scalers may read a little past the last row.
    s->size = (total + static_cast<size_t>(s->strides[0]) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    s->data = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, s->size));
    return s;
}

void PixelBuffer::clear(Storage& storage) { std::memset(storage.data, 0, storage.size); }

void PixelBuffer::StorageDelete::operator()(Storage* storage) const { delete storage; }

PixelBuffer PixelBuffer::create(PixelFormat format, int width, int height) {
    StoragePtr s = allocate(format, width, height);
    clear(*s);
    return PixelBuffer(std::shared_ptr<Storage>(std::move(s)));
}

PixelFormat PixelBuffer::format() const { return m_storage ? m_storage->format : PixelFormat::bgra; }
int PixelBuffer::width() const { return m_storage ? m_storage->width : 0; }
int PixelBuffer::height() const { return m_storage ? m_storage->height : 0; }
int PixelBuffer::planeCount() const { return m_storage ? m_storage->planes : 0; }

uint8_t* PixelBuffer::planeData(int plane) const {
    if (!m_storage || plane < 0 || plane >= m_storage->planes) return nullptr;
    return m_storage->data + m_storage->offsets[plane];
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
