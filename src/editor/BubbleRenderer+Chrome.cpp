/*
 * Builds the two alpha maps a bubble is composed from, its mask and its blurred shadow, and
 * remembers recent ones for the whole process. chrome() looks its key up first; on a miss it draws
 * the mask, derives the shadow from that mask and works out where the shadow lies. The cache's
 * lists are read and changed under one mutex, but the drawing runs outside it, so a slow blur
 * holds up no other thread. Results are shared pointers to constant maps, so a chrome already
 * handed out outlives its cache entry.
 */
#include "editor/BubbleRenderer.h"

#include "platform/core/Logger.h"
#include "session/BubbleGeometry.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace norvale {

namespace {

// The limit applies to both lists. Keys in recentMisses have no pixels yet; they only decide
// whether the next miss of the same key is worth storing.
struct ChromeCache {
    struct Entry {
        BubbleRenderer::ChromeKey key;
        BubbleRenderer::Chrome chrome;
    };
    static constexpr size_t kLimit = 4;
    std::mutex mutex;
    std::deque<Entry> entries;                            // guarded by mutex; most recent last
    std::deque<BubbleRenderer::ChromeKey> recentMisses;   // guarded by mutex; latest last
};

ChromeCache& cache() {
    static ChromeCache shared;
    return shared;
}

// A normalised Gaussian of `sigma` over ±⌈3 sigma⌉.
std::vector<float> gaussianKernel(double sigma) {
    // Sigma must be above 0, since it is divided by below. A sigma of 2 gives a radius of 6 and 13
    // weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = std::exp(-(i * i) / (2 * sigma * sigma));
        kernel[static_cast<size_t>(i + radius)] = static_cast<float>(v);
        sum += v;
    }
    // With weights summing to 1, the inside of a large shape keeps its level through the blur.
    for (float& v : kernel) v = static_cast<float>(v / sum);
    return kernel;
}

// One pass of a separable blur along rows (step 1) or columns (step width), zero outside.
void blurPass(const std::vector<float>& in, std::vector<float>& out, int width, int height, bool alongRows,
              const std::vector<float>& kernel) {
    const int radius = static_cast<int>(kernel.size() / 2);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = alongRows ? x + k : x;
                const int sy = alongRows ? y : y + k;
                // Samples outside are dropped without rescaling the other weights, so they count
                // as transparent and the shadow fades out towards the border.
                if (sx < 0 || sx >= width || sy < 0 || sy >= height) continue;
                sum += in[static_cast<size_t>(sy) * static_cast<size_t>(width) + static_cast<size_t>(sx)] *
                       kernel[static_cast<size_t>(k + radius)];
            }
            out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = sum;
        }
    }
}

}  // namespace

std::optional<BubbleRenderer::AlphaMap> BubbleRenderer::makeMask(int side, double cornerRadius) {
    if (side < 2) return std::nullopt;
    QImage canvas(side, side, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) {
        qCCritical(lcRender) << "Couldn’t allocate the bubble mask";
        return std::nullopt;
    }
    canvas.fill(Qt::transparent);
    {
        // The painter lives in its own scope so that it has finished before the canvas is read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        // The outline takes the radius as a fraction of the side: 30 on a side of 120 gives 0.25.
        // The side is at least 2 here, so the division is sound.
        const double fraction = std::clamp(cornerRadius / side, 0.0, 0.5);
        QPainterPath path = BubbleGeometry::outline(side, fraction);
        path.setFillRule(Qt::WindingFill);
        painter.drawPath(path);
    }
    AlphaMap mask{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * static_cast<size_t>(side))};
    for (int y = 0; y < side; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(canvas.constScanLine(y));
        // The shape is white on transparent, so the top byte, the alpha, is its antialiased
        // coverage.
        for (int x = 0; x < side; ++x) mask.alpha[static_cast<size_t>(y * side + x)] = static_cast<uint8_t>(row[x] >> 24);
    }
    return mask;
}

std::optional<BubbleRenderer::AlphaMap> BubbleRenderer::makeShadow(const AlphaMap& mask, double sigma, double opacity) {
    // Written as a negation so that NaN is turned away too.
    if (!(opacity > 0)) return std::nullopt;
    // The margin equals the kernel's radius, so the blur has room to spread on each side.
    const int margin = sigma > 0 ? static_cast<int>(std::ceil(3 * sigma)) : 0;
    const int width = mask.width + 2 * margin;
    const int height = mask.height + 2 * margin;
    std::vector<float> plane(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f);
    const float scale = static_cast<float>(std::min(opacity, 1.0));
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            plane[static_cast<size_t>(y + margin) * static_cast<size_t>(width) + static_cast<size_t>(x + margin)] =
                static_cast<float>(mask.at(x, y)) * scale;
    if (sigma > 0) {
        const auto kernel = gaussianKernel(sigma);
        std::vector<float> pass(plane.size());
        // blurPass needs separate input and output, so rows go into `pass` and columns come back
        // into `plane`, which holds the result.
        blurPass(plane, pass, width, height, true, kernel);
        blurPass(pass, plane, width, height, false, kernel);
    }
    AlphaMap shadow{width, height, std::vector<uint8_t>(plane.size())};
    for (size_t i = 0; i < plane.size(); ++i)
        shadow.alpha[i] = static_cast<uint8_t>(std::clamp(std::lround(plane[i]), 0L, 255L));
    return shadow;
}

std::optional<BubbleRenderer::Chrome> BubbleRenderer::chrome(const Geometry& g) {
    const ChromeKey key{g.rect.width(), g.cornerRadius, g.shadowBlur, g.shadowOffset, g.shadowOpacity};
    ChromeCache& c = cache();
    bool mayStore = false;
    {
        std::lock_guard lock(c.mutex);
        auto hit = std::find_if(c.entries.begin(), c.entries.end(), [&](const auto& e) { return e.key == key; });
        if (hit != c.entries.end()) {
            // Copied before the erase, which invalidates `hit`; pushing it to the back makes it
            // the last to be evicted.
            ChromeCache::Entry entry = *hit;
            c.entries.erase(hit);
            c.entries.push_back(entry);
            return entry.chrome;
        }
        // The key is looked for before it is added, otherwise every miss would count as a repeat.
        // The first request only notes the key, the second stores the chrome and the third hits. A
        // bubble changing size on each frame therefore doesn't push out the chromes of settled
        // sizes.
        mayStore = std::find(c.recentMisses.begin(), c.recentMisses.end(), key) != c.recentMisses.end();
        c.recentMisses.push_back(key);
        while (c.recentMisses.size() > ChromeCache::kLimit) c.recentMisses.pop_front();
    }
    const int side = static_cast<int>(std::lround(g.rect.width()));
    auto mask = makeMask(side, g.cornerRadius);
    if (!mask) return std::nullopt;
    Chrome made;
    made.mask = std::make_shared<const AlphaMap>(std::move(*mask));
    if (auto shadow = makeShadow(*made.mask, g.shadowBlur, g.shadowOpacity)) {
        // The shadow is wider than the mask by the same margin on both sides. With a margin of 6
        // and an offset of 3.4, it lies at (-6, -3).
        const int margin = (shadow->width - side) / 2;
        made.shadowX = -margin;
        made.shadowY = -margin + static_cast<int>(std::lround(g.shadowOffset));
        made.shadow = std::make_shared<const AlphaMap>(std::move(*shadow));
    }
    if (mayStore) {
        std::lock_guard lock(c.mutex);
        // Another thread may have stored the same key while this one was drawing; removing it
        // first keeps keys unique.
        std::erase_if(c.entries, [&](const auto& e) { return e.key == key; });
        c.entries.push_back(ChromeCache::Entry{key, made});
        while (c.entries.size() > ChromeCache::kLimit) c.entries.pop_front();
    }
    return made;
}

size_t BubbleRenderer::cachedChromeCount() {
    std::lock_guard lock(cache().mutex);
    return cache().entries.size();
}

bool BubbleRenderer::isChromeCached(const ChromeKey& key) {
    std::lock_guard lock(cache().mutex);
    const auto& entries = cache().entries;
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; });
}

void BubbleRenderer::clearChromeCache() {
    std::lock_guard lock(cache().mutex);
    cache().entries.clear();
    // With the misses forgotten as well, a key has to miss twice again before it is stored.
    cache().recentMisses.clear();
}

}  // namespace norvale
