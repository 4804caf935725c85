#pragma once
// A picture in memory: BGRA (one plane), NV12 (luma plane + interleaved chroma plane) or planar
// 4:2:0 (luma, Cb and Cr planes, as a decoder makes it). Copies share the planes (reference
// counted), so retiming a frame never copies pixels. Writers fill a buffer before handing it
// on; after that every holder treats it as read-only.

#include <cstdint>
#include <memory>

namespace norvale::platform {

enum class PixelFormat { bgra, nv12, yuv420p };

class PixelBuffer {
public:
    PixelBuffer() = default;   // null: no picture
    // Zero-filled planes; rows are padded to a multiple of 64 bytes. Width and height must be
    // positive (NV12: even).
    static PixelBuffer create(PixelFormat format, int width, int height);
    // Planes that someone else owns, shown without a copy: `release(owner)` runs once, on
    // whichever thread drops the last copy. `planes` and `strides` hold one entry per plane.
    static PixelBuffer wrap(PixelFormat format, int width, int height, uint8_t* const planes[],
                            const int strides[], void* owner, void (*release)(void*));

    bool isNull() const { return !m_storage; }
    PixelFormat format() const;
    int width() const;
    int height() const;
    int planeCount() const;
    uint8_t* planeData(int plane) const;
    int bytesPerRow(int plane) const;
    int planeHeight(int plane) const;

    // True when both share the same planes.
    friend bool operator==(const PixelBuffer& a, const PixelBuffer& b) { return a.m_storage == b.m_storage; }

private:
    // The pool hands out buffers whose planes go back to it instead of being freed.
    friend class PixelBufferPool;
    struct Storage;
    struct StorageDelete {
        void operator()(Storage* storage) const;
    };
    using StoragePtr = std::unique_ptr<Storage, StorageDelete>;
    // Planes of the given shape whose content is unspecified.
    static StoragePtr allocate(PixelFormat format, int width, int height);
    static void clear(Storage& storage);
    explicit PixelBuffer(std::shared_ptr<Storage> storage) : m_storage(std::move(storage)) {}

    std::shared_ptr<Storage> m_storage;
};

}  // namespace norvale::platform
