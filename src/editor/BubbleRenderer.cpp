/*
 * Turns a bubble's state and the source pictures into pixels of an output frame. geometry() places
 * the bubble, drawScreen() fills the output, drawBubble() builds a patch from the chrome and the
 * camera picture, and blend() lays it over what the output already holds, so the screen has to be
 * drawn first. Scaled faces and finished pictures are shared between threads through two short
 * lists under one mutex, while each caller brings its own scalers. Sizes and positions become
 * whole pixels early on, so that mask, face and shadow line up.
 */
#include "editor/BubbleRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace norvale {

using platform::PixelBuffer;
using platform::PixelFormat;

namespace {

double rounded(double v) { return std::round(v); }   // halves away from zero

// BT.709 luma and chroma weights, video range.
constexpr float kYR = 0.2126f, kYG = 0.7152f, kYB = 0.0722f;
// Each chroma row sums to zero, so greys carry no colour and land on the neutral 128.
constexpr float kCbR = -0.114572f, kCbG = -0.385428f, kCbB = 0.5f;
constexpr float kCrR = 0.5f, kCrG = -0.454153f, kCrB = -0.045847f;
// Full-range luma 0 to 255 becomes a span of 219; with the 16 added in blend(), white lands on
// 235. Chroma likewise spans 112 either side of 128.
constexpr float kLumaScale = 219.0f / 255.0f;
constexpr float kChromaScale = 224.0f / 255.0f;

// Black in video range is luma 16 with neutral chroma 128; zeros would show as green. In BGRA the
// alpha has to be set as well, so that the frame is opaque.
void fillBlack(const PixelBuffer& output) {
    if (output.format() == PixelFormat::nv12) {
        std::memset(output.planeData(0), 16, static_cast<size_t>(output.bytesPerRow(0)) * output.planeHeight(0));
        std::memset(output.planeData(1), 128, static_cast<size_t>(output.bytesPerRow(1)) * output.planeHeight(1));
        return;
    }
    for (int y = 0; y < output.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(output.planeData(0) + static_cast<size_t>(y) * output.bytesPerRow(0));
        std::fill(row, row + output.width(), 0xff000000u);
    }
}

bool copyPlanes(const PixelBuffer& from, const PixelBuffer& to) {
    for (int p = 0; p < to.planeCount(); ++p) {
        // Both buffers must have the same format and size, which drawScreen() checks, but their
        // strides may differ. The copy therefore goes row by row and stops at the shorter stride,
        // so neither row is overrun.
        const size_t rowBytes = static_cast<size_t>(std::min(from.bytesPerRow(p), to.bytesPerRow(p)));
        for (int y = 0; y < to.planeHeight(p); ++y)
            std::memcpy(to.planeData(p) + static_cast<size_t>(y) * to.bytesPerRow(p),
                        from.planeData(p) + static_cast<size_t>(y) * from.bytesPerRow(p), rowBytes);
    }
    return true;
}

// A decoder's planar picture into NV12 of the same size: luma as it is, Cb and Cr interleaved.
bool interleaveChroma(const PixelBuffer& from, const PixelBuffer& to) {
    const size_t lumaBytes = static_cast<size_t>(to.width());
    for (int y = 0; y < to.planeHeight(0); ++y)
        std::memcpy(to.planeData(0) + static_cast<size_t>(y) * to.bytesPerRow(0),
                    from.planeData(0) + static_cast<size_t>(y) * from.bytesPerRow(0), lumaBytes);
    // Rounded up, so an odd width keeps its last column: 5 pixels have 3 chroma samples.
    const int chromaWidth = (to.width() + 1) / 2;
    for (int y = 0; y < to.planeHeight(1); ++y) {
        const uint8_t* cb = from.planeData(1) + static_cast<size_t>(y) * from.bytesPerRow(1);
        const uint8_t* cr = from.planeData(2) + static_cast<size_t>(y) * from.bytesPerRow(2);
        uint8_t* out = to.planeData(1) + static_cast<size_t>(y) * to.bytesPerRow(1);
        for (int x = 0; x < chromaWidth; ++x) {
            out[2 * x] = cb[x];
            out[2 * x + 1] = cr[x];
        }
    }
    return true;
}

// Rounded to the nearest byte, halves up (the values blended are never negative), clamped as a
// float first: no library call per pixel, and loops over a row are worked in vectors.
uint8_t clampByte(float v) { return static_cast<uint8_t>(static_cast<int>(std::min(std::max(v + 0.5f, 0.0f), 255.0f))); }

// The value of `key` from `entries`, made by `make` when no lane has made or is making it; at
// most `limit` entries are kept.
template <class Entry, class Key, class Make>
auto sharedResult(std::mutex& mutex, std::deque<Entry>& entries, const Key& key, size_t limit, Make make) {
    using Value = decltype(make());
    // The first to ask for a key puts a future into the list under the lock and makes the value
    // after releasing it. Others asking meanwhile find that future and wait for this promise, so
    // the work is done once.
    std::promise<Value> made;
    std::shared_future<Value> known;
    {
        std::lock_guard lock(mutex);
        const auto it = std::find_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.key == key; });
        if (it != entries.end()) {
            known = it->value;
        } else {
            entries.push_back(Entry{key, made.get_future().share()});
            // The oldest entry goes first; a hit doesn't move an entry back. A thread waiting on
            // an evicted entry holds its own copy of the future and still gets the value.
            if (entries.size() > limit) entries.pop_front();
        }
    }
    // Waiting happens outside the lock, so threads wanting other keys carry on.
    if (known.valid()) return known.get();
    Value value = make();
    made.set_value(value);
    return value;
}

}  // namespace

std::optional<BubbleRenderer::Geometry> BubbleRenderer::geometry(const BubbleState& state, const BubbleStyle& style,
                                                                  platform::Size renderSize) {
    const double w = renderSize.width;
    const double h = renderSize.height;
    // These tests are negated so that NaN fails them too and gives no bubble.
    if (!(state.opacity > 0)) return std::nullopt;
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    const double side = rounded(std::min(w, h) * state.size);
    if (!(side >= 2)) return std::nullopt;
    const double x = w * state.center.x;
    // The state's centre counts y downwards while the rectangle's origin is at the bottom left,
    // hence the flip. In a 1920 × 1080 frame, size 0.2 gives a side of 216, and a centre of (0.9,
    // 0.8) puts the rectangle's origin at (1620, 108).
    const double y = h - h * state.center.y;
    Geometry g;
    g.rect = platform::Rect(rounded(x - side / 2), rounded(y - side / 2), side, side);
    const double corner = style.cornerRadius;
    // The style's radius is a fraction of the side. For a side of 216, 0.25 gives 54 pixels,
    // anything above 0.5 gives 108, a full round, and zero or less gives square corners.
    g.cornerRadius = corner > 0.5 ? side / 2 : (corner > 0 ? side * corner : 0);
    // Without a shadow the opacity stays 0, for which makeShadow() returns nothing. Blur and
    // offset scale with the side, so the look is the same at each output size.
    if (style.shadow.enabled) {
        g.shadowBlur = std::max(0.0, style.shadow.blur * side);
        g.shadowOffset = style.shadow.yOffset * side;
        g.shadowOpacity = std::clamp(style.shadow.opacity, 0.0, 1.0);
    }
    g.opacity = std::min(1.0, state.opacity);
    return g;
}

bool BubbleRenderer::drawScreen(Scalers& scalers, const PixelBuffer& screen, const PixelBuffer& output, bool fast) {
    if (screen.isNull() || screen.width() <= 0 || screen.height() <= 0) {
        fillBlack(output);
        return true;
    }
    // At equal size two pairs of formats need no resampling: the same format is copied and planar
    // 4:2:0 is interleaved. Other pairs go on to the scaler, which converts them.
    if (screen.width() == output.width() && screen.height() == output.height()) {
        if (screen.format() == output.format()) return copyPlanes(screen, output);
        if (screen.format() == PixelFormat::yuv420p && output.format() == PixelFormat::nv12) return interleaveChroma(screen, output);
    }
    return scalers.screen.scale(screen, output, fast ? platform::ScaleFilter::bilinear : platform::ScaleFilter::lanczos);
}

std::optional<BubbleRenderer::Patch> BubbleRenderer::drawBubble(Scalers& scalers, const PixelBuffer& camera,
                                                                 const Geometry& g, platform::Size renderSize,
                                                                 const BubbleFraming& framing) const {
    const auto chromeOfSize = chrome(g);
    if (!chromeOfSize) return std::nullopt;
    // The side comes from the mask itself, so the face and the picture are made with exactly as
    // many pixels as the mask has.
    const int side = chromeOfSize->mask->width;
    const int frameWidth = static_cast<int>(renderSize.width);
    const int frameHeight = static_cast<int>(renderSize.height);

    // The framing's square of the camera picture, scaled to the bubble's side.
    const double cw = camera.width();
    const double ch = camera.height();
    if (!(cw > 0) || !(ch > 0)) return std::nullopt;
    const BubbleFraming clamped = framing.clamped(platform::Size{cw, ch});
    // A 1280 × 720 camera at zoom 2 gives a square of 360; centred at (0.5, 0.5) it starts at
    // (460, 180).
    const double cropSide = std::min(cw, ch) / clamped.zoom;
    platform::PixelRect crop;
    crop.width = crop.height = std::clamp(static_cast<int>(rounded(cropSide)), 1, static_cast<int>(std::min(cw, ch)));
    // Rounding could push the square a pixel past the edge, so its origin is clamped too. The
    // width has to be settled first because the upper bound depends on it.
    crop.x = std::clamp(static_cast<int>(rounded(clamped.center.x * cw - cropSide / 2)), 0, static_cast<int>(cw) - crop.width);
    crop.y = std::clamp(static_cast<int>(rounded(clamped.center.y * ch - cropSide / 2)), 0, static_cast<int>(ch) - crop.height);
    // `this->` is needed because the new local hides the method of the same name even in its own
    // initialiser.
    const PixelBuffer face = this->face(scalers, FaceKey{camera, crop, side});
    if (face.isNull()) return std::nullopt;

    // Top-left corner of the bubble, y down, and the extent of the bubble over its shadow from it.
    const int bubbleX = static_cast<int>(g.rect.minX());
    // Back from a bottom-left origin to rows counted from the top: 1080 - 108 - 216 puts the
    // bubble's first row at 756.
    const int bubbleY = frameHeight - static_cast<int>(g.rect.minY()) - side;
    // The extent is half-open and starts as the bubble alone, then grows to take in the shadow. A
    // side of 216 with a 240 wide shadow at (-12, -6) spans -12 to 228 across and -6 to 234 down.
    int left = 0, top = 0, right = side, bottom = side;
    const AlphaMap* shadow = chromeOfSize->shadow.get();
    if (shadow) {
        left = std::min(left, chromeOfSize->shadowX);
        top = std::min(top, chromeOfSize->shadowY);
        right = std::max(right, chromeOfSize->shadowX + shadow->width);
        bottom = std::max(bottom, chromeOfSize->shadowY + shadow->height);
    }
    if (bubbleX + right <= 0 || bubbleY + bottom <= 0 || bubbleX + left >= frameWidth || bubbleY + top >= frameHeight)
        return std::nullopt;

    // Opacity is kept in whole steps of 1/255, so fades that would look the same compare equal in
    // the key; 0.5 becomes 128.
    const int opacity = std::clamp(static_cast<int>(std::lround(g.opacity * 255)), 0, 255);
    // The place in the frame is not part of the key, so a bubble that only moves reuses its
    // picture. The extent follows from the mask and the shadow's place, and mirroring is fixed for
    // the renderer, so neither needs to be in the key.
    const PictureKey key{face, chromeOfSize->mask, chromeOfSize->shadow, chromeOfSize->shadowX, chromeOfSize->shadowY, opacity};
    Patch patch{picture(key, left, top, right, bottom), bubbleX + left, bubbleY + top};
    if (patch.image.isNull()) return std::nullopt;
    return patch;
}

PixelBuffer BubbleRenderer::face(Scalers& scalers, const FaceKey& key) const {
    // The lambda runs on the calling thread before sharedResult() returns, so it may capture by
    // reference and use the caller's scalers. A failed scaling is passed on as a null buffer,
    // which drawBubble() tests for.
    return sharedResult(m_sharedMutex, m_faces, key, kResultsKept, [&] {
        PixelBuffer face = PixelBuffer::create(PixelFormat::bgra, key.side, key.side);
        if (!scalers.camera.scale(key.camera, key.crop, face, platform::ScaleFilter::lanczos)) face = PixelBuffer();
        return face;
    });
}

QImage BubbleRenderer::picture(const PictureKey& key, int left, int top, int right, int bottom) const {
    return sharedResult(m_sharedMutex, m_pictures, key, kResultsKept, [&] {
        QImage image(right - left, bottom - top, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return image;
        const AlphaMap* shadow = key.shadow.get();
        const AlphaMap& mask = *key.mask;
        const PixelBuffer& face = key.face;
        const int side = mask.width;
        const uint32_t opacity = static_cast<uint32_t>(key.opacity);
        const bool mirror = m_style.mirror;
        // Row by row: the shadow's part of the row, then the bubble's over it, each over a whole
        // span without a test per pixel (a mask value of 0 leaves the pixel as it is).
        const int bubbleStart = std::max(left, 0), bubbleEnd = std::min(right, side);
        const int shadowStart = shadow ? std::max(left, key.shadowX) : 0;
        const int shadowEnd = shadow ? std::min(right, key.shadowX + shadow->width) : 0;
        // Rows and columns count from the bubble's top-left corner, so negative ones lie above or
        // left of it and can hold only shadow.
        for (int y = top; y < bottom; ++y) {
            auto* __restrict out = reinterpret_cast<uint32_t*>(image.scanLine(y - top));
            // A new QImage's pixels are uninitialised, and the blending below reads what is
            // already there.
            std::fill(out, out + (right - left), 0u);
            const int sy = y - key.shadowY;
            if (shadow && sy >= 0 && sy < shadow->height) {
                const uint8_t* shade = shadow->alpha.data() + static_cast<size_t>(sy) * static_cast<size_t>(shadow->width);
                // The shadow is black, so its premultiplied colour is 0 and only the alpha is
                // written. Adding 127 before dividing rounds to the nearest value: shade 100 at
                // opacity 128 gives 50.
                for (int x = shadowStart; x < shadowEnd; ++x)
                    out[x - left] = ((static_cast<uint32_t>(shade[x - key.shadowX]) * opacity + 127) / 255) << 24;
            }
            if (y < 0 || y >= side) continue;
            const uint8_t* maskRow = mask.alpha.data() + static_cast<size_t>(y) * static_cast<size_t>(side);
            const auto* faceRow = reinterpret_cast<const uint32_t*>(face.planeData(0) + static_cast<size_t>(y) * face.bytesPerRow(0));
            for (int x = bubbleStart; x < bubbleEnd; ++x) {
                const uint32_t m = (static_cast<uint32_t>(maskRow[x]) * opacity + 127) / 255;
                const uint32_t pixel = out[x - left];
                // Mirroring reads the face from the far end: with a side of 216, column 0 takes
                // pixel 215. The mask and the shadow are not mirrored.
                const uint32_t c = faceRow[mirror ? side - 1 - x : x];
                uint32_t blended = 0;
                // The three colour bytes are weighted by the mask, which also premultiplies them:
                // a value of 200 under a mask of 128 over black gives 100. The two weights add up
                // to 255, so no byte can spill into the next.
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t src = ((c >> shift) & 0xff) * m;
                    const uint32_t dst = ((pixel >> shift) & 0xff) * (255 - m);
                    blended |= ((src + dst + 127) / 255) << shift;
                }
                // The camera counts as opaque, whatever its own alpha byte says. A mask of 128
                // over a shadow of 50 gives an alpha of 153.
                const uint32_t alpha = m * 255 + ((pixel >> 24) & 0xff) * (255 - m);
                out[x - left] = blended | ((alpha + 127) / 255) << 24;
            }
        }
        return image;
    });
}

QImage BubbleRenderer::imageOf(const PixelBuffer& picture) {
    if (picture.isNull() || picture.format() != PixelFormat::bgra) return {};
    // The heap copy holds the buffer until the last QImage sharing these pixels is gone; Qt then
    // calls the cleanup function, which deletes it.
    auto* holder = new PixelBuffer(picture);
    return QImage(picture.planeData(0), picture.width(), picture.height(), picture.bytesPerRow(0),
                  QImage::Format_ARGB32_Premultiplied, [](void* p) { delete static_cast<PixelBuffer*>(p); }, holder);
}

void BubbleRenderer::blend(const Patch& patch, const PixelBuffer& output) {
    if (patch.image.isNull() || output.isNull()) return;
    if (output.format() == PixelFormat::bgra) {
        // The QImage wraps the output's own memory, so painting writes straight into the frame,
        // and QPainter clips a patch that reaches past its edges.
        QImage target(output.planeData(0), output.width(), output.height(), output.bytesPerRow(0),
                      QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(patch.x, patch.y, patch.image);
        return;
    }
    // NV12: luma per pixel, chroma per 2 × 2 block from the block's premultiplied averages. A
    // transparent pixel leaves the output as it is.
    const int width = patch.image.width();
    const int height = patch.image.height();
    // The part of the patch inside the frame, half-open. With patch.x at -12, x0 is 0 and reading
    // starts at the patch's column 12.
    const int x0 = std::max(0, patch.x), y0 = std::max(0, patch.y);
    const int x1 = std::min(output.width(), patch.x + width), y1 = std::min(output.height(), patch.y + height);
    if (x1 <= x0 || y1 <= y0) return;
    // The patch's row at frame row y, or null outside it.
    const auto patchRow = [&](int y) -> const uint32_t* {
        const int py = y - patch.y;
        return py >= 0 && py < height ? reinterpret_cast<const uint32_t*>(patch.image.constScanLine(py)) : nullptr;
    };
    uint8_t* luma = output.planeData(0);
    const int lumaStride = output.bytesPerRow(0);
    for (int y = y0; y < y1; ++y) {
        // The patch and the output never share memory; branch-free, so the row is worked in vectors.
        uint8_t* __restrict row = luma + static_cast<size_t>(y) * lumaStride + x0;
        // patchRow() can't return null here, since y stays within the clipped rows.
        const uint32_t* __restrict source = patchRow(y) + (x0 - patch.x);
        const int count = x1 - x0;
        for (int x = 0; x < count; ++x) {
            const uint32_t p = source[x];
            const float a = static_cast<float>(p >> 24) / 255.0f;
            const float r = static_cast<float>((p >> 16) & 0xff), gr = static_cast<float>((p >> 8) & 0xff),
                        b = static_cast<float>(p & 0xff);
            // The colour is already premultiplied, so the offset of 16 has to be weighted by alpha
            // too. Opaque white gives 235; white at alpha 128 over black luma 16 gives 126,
            // halfway between.
            const float premultiplied = 16.0f * a + (kYR * r + kYG * gr + kYB * b) * kLumaScale;
            const uint8_t blended = clampByte(premultiplied + static_cast<float>(row[x]) * (1 - a));
            const uint8_t kept = row[x];
            row[x] = p >> 24 ? blended : kept;
        }
    }
    uint8_t* chroma = output.planeData(1);
    const int chromaStride = output.bytesPerRow(1);
    // Rounded outwards, so blocks the patch only partly covers are included: columns 3 to 8 touch
    // chroma samples 1 to 3.
    const int cx0 = x0 / 2, cx1 = (x1 + 1) / 2;
    const int blocks = cx1 - cx0;
    // The two patch rows over each chroma row, laid out from column 2 × cx0 with transparent
    // pixels where the patch does not reach: every 2 × 2 block is then read alike, without a
    // test per pixel, and the row is worked in vectors. A transparent block (all four alpha 0,
    // and so no colour) leaves the output as it is.
    std::vector<uint32_t> pairs(static_cast<size_t>(blocks) * 4);
    uint32_t* __restrict top = pairs.data();
    uint32_t* __restrict below = pairs.data() + static_cast<size_t>(blocks) * 2;
    // With patch.x at 3 and cx0 at 1, the buffer starts at column 2, which stays transparent, and
    // copying starts at its second pixel.
    const int firstColumn = std::max(cx0 * 2, patch.x), endColumn = std::min(cx1 * 2, patch.x + width);
    for (int cy = y0 / 2; cy * 2 < y1; ++cy) {
        uint8_t* __restrict row = chroma + static_cast<size_t>(cy) * chromaStride + static_cast<size_t>(cx0) * 2;
        uint32_t* lines[2] = {top, below};
        for (int dy = 0; dy < 2; ++dy) {
            const uint32_t* source = patchRow(cy * 2 + dy);
            // The two lines are reused for every chroma row, so they are cleared first; a row
            // above or below the patch then simply stays transparent.
            std::fill(lines[dy], lines[dy] + static_cast<size_t>(blocks) * 2, 0u);
            if (source && endColumn > firstColumn)
                std::copy(source + (firstColumn - patch.x), source + (endColumn - patch.x), lines[dy] + (firstColumn - cx0 * 2));
        }
        for (int i = 0; i < blocks; ++i) {
            const uint32_t p[4] = {top[2 * i], top[2 * i + 1], below[2 * i], below[2 * i + 1]};
            float sa = 0, sr = 0, sg = 0, sb = 0;
            for (uint32_t q : p) {
                sa += static_cast<float>(q >> 24);
                sr += static_cast<float>((q >> 16) & 0xff);
                sg += static_cast<float>((q >> 8) & 0xff);
                sb += static_cast<float>(q & 0xff);
            }
            // Alpha is averaged over all four pixels, the transparent ones included, so one opaque
            // pixel in a block counts for a quarter. The colours are premultiplied and can be
            // averaged the same way.
            const float a = sa / (4 * 255.0f);
            const float r = sr / 4, g = sg / 4, b = sb / 4;
            // The neutral 128 is weighted by alpha, as 16 is for luma. An opaque pure blue block
            // gives a Cb of 128 + 112 = 240, and an opaque white one leaves both samples at 128.
            const float cb = 128.0f * a + (kCbR * r + kCbG * g + kCbB * b) * kChromaScale;
            const float cr = 128.0f * a + (kCrR * r + kCrG * g + kCrB * b) * kChromaScale;
            row[2 * i] = clampByte(cb + static_cast<float>(row[2 * i]) * (1 - a));
            row[2 * i + 1] = clampByte(cr + static_cast<float>(row[2 * i + 1]) * (1 - a));
        }
    }
}

}  // namespace norvale
