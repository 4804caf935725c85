#include "platform/media/PixelBufferPool.h"

#include <algorithm>
#include <cassert>
#include <mutex>
#include <vector>

namespace norvale::platform {

struct PixelBufferPool::State {
    explicit State(size_t maximumIdle) : maximumIdle(maximumIdle) {}
    const size_t maximumIdle;
    mutable std::mutex mutex;
    std::vector<PixelBuffer::StoragePtr> idle;   // guarded by mutex
};

PixelBufferPool::PixelBufferPool(PixelFormat format, int width, int height, size_t maximumIdleBuffers)
    : m_format(format), m_width(width), m_height(height), m_state(std::make_shared<State>(maximumIdleBuffers)) {
    assert(width > 0 && height > 0);
}

// Buffers still out keep only a weak reference: they free their planes when they die.
PixelBufferPool::~PixelBufferPool() = default;

PixelBuffer PixelBufferPool::make() {
    PixelBuffer::StoragePtr storage;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->idle.empty()) {
            storage = std::move(m_state->idle.back());
            m_state->idle.pop_back();
        }
    }
    if (!storage) {
        storage = PixelBuffer::allocate(m_format, m_width, m_height);
        PixelBuffer::clear(*storage);
    }
    // The deleter runs on whichever thread drops the last copy.
    std::weak_ptr<State> pool = m_state;
    return PixelBuffer(std::shared_ptr<PixelBuffer::Storage>(
        storage.release(), [pool = std::move(pool)](PixelBuffer::Storage* s) { recycle(pool, s); }));
}

void PixelBufferPool::reserve(size_t count) {
    count = std::min(count, m_state->maximumIdle);
    for (;;) {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->idle.size() >= count) return;
        }
        // Allocated and cleared outside the lock: a buffer coming back meanwhile is not held up.
        PixelBuffer::StoragePtr storage = PixelBuffer::allocate(m_format, m_width, m_height);
        PixelBuffer::clear(*storage);
        std::lock_guard lock(m_state->mutex);
        if (m_state->idle.size() >= m_state->maximumIdle) return;
        m_state->idle.push_back(std::move(storage));
    }
}

void PixelBufferPool::recycle(const std::weak_ptr<State>& pool, PixelBuffer::Storage* storage) {
    PixelBuffer::StoragePtr owned(storage);   // freed after the lock below, unless kept
    const std::shared_ptr<State> state = pool.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    if (state->idle.size() < state->maximumIdle) state->idle.push_back(std::move(owned));
}

size_t PixelBufferPool::idleCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->idle.size();
}

}  // namespace norvale::platform
