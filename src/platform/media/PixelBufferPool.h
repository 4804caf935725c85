#pragma once
// Pixel buffers of one format and size whose planes are used again: once every copy of a
// buffer is gone, its planes go back to the pool (at most a set number of them wait there) and
// the next make() hands them out without allocating. Buffers may die on any thread, and one
// that outlives its pool simply frees its planes.

#include "platform/media/PixelBuffer.h"

#include <cstddef>
#include <memory>

namespace norvale::platform {

class PixelBufferPool {
public:
    // Width and height must be positive (NV12: even), as for PixelBuffer::create().
    PixelBufferPool(PixelFormat format, int width, int height, size_t maximumIdleBuffers);
    ~PixelBufferPool();
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer nobody else holds. Its planes keep whatever picture they held last: the caller
    // writes every pixel before handing it on. New planes are zero-filled.
    PixelBuffer make();

    // Makes idle buffers (zero-filled, their pages in memory) until `count` wait, at most the
    // pool's maximum, so that the next make() calls need not allocate or clear.
    void reserve(size_t count);

    PixelFormat format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool makes(PixelFormat format, int width, int height) const {
        return format == m_format && width == m_width && height == m_height;
    }
    // Buffers whose planes wait for the next make(); from any thread.
    size_t idleCount() const;

private:
    struct State;
    static void recycle(const std::weak_ptr<State>& pool, PixelBuffer::Storage* storage);

    const PixelFormat m_format;
    const int m_width;
    const int m_height;
    const std::shared_ptr<State> m_state;   // buffers hold it weakly
};

}  // namespace norvale::platform
