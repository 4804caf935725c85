#pragma once
// The drawing behind the compositor, on the CPU: the screen frame scaled to the output, the
// bubble's place and size in a frame, and the camera picture cut to the framing, mirrored,
// masked by the bubble's outline (antialiased) over its blurred shadow, faded to its opacity.
// The bubble and shadow come as one premultiplied patch, blended once into a BGRA picture (with
// QPainter) or straight into NV12 planes. Masks and shadows of a bubble size (a chrome) are
// cached process-wide. One renderer per built composition; it runs on a compositor's render
// queue, whose scalers it is handed.

#include "platform/core/Geometry.h"
#include "platform/media/FrameScaler.h"
#include "platform/media/PixelBuffer.h"
#include "session/BubbleFraming.h"
#include "session/BubbleState.h"
#include "session/BubbleStyle.h"

#include <QImage>

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace norvale {

enum class RenderQuality;

class BubbleRenderer {
public:
    // The bubble in one output frame, in output pixels with the origin at the bottom left.
    struct Geometry {
        platform::Rect rect;        // a square
        double cornerRadius = 0;
        double shadowBlur = 0;      // the Gaussian's sigma
        double shadowOffset = 0;    // how far the shadow lies below the bubble
        double shadowOpacity = 0;
        double opacity = 1;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };

    struct ChromeKey {
        double side = 0;
        double cornerRadius = 0;
        double shadowSigma = 0;
        double shadowOffset = 0;
        double shadowOpacity = 0;
        friend bool operator==(const ChromeKey&, const ChromeKey&) = default;
    };

    // 8-bit coverage, row after row.
    struct AlphaMap {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> alpha;
        uint8_t at(int x, int y) const { return alpha[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
    };

    // The mask is the rounded square of the side; the shadow (black with the shadow's opacity,
    // blurred) lies at (shadowX, shadowY) from the bubble's top-left corner, y down.
    struct Chrome {
        std::shared_ptr<const AlphaMap> mask;
        std::shared_ptr<const AlphaMap> shadow;
        int shadowX = 0;
        int shadowY = 0;
    };

    // A premultiplied picture placed at (x, y) from the frame's top-left corner.
    struct Patch {
        QImage image;   // Format_ARGB32_Premultiplied
        int x = 0;
        int y = 0;
    };

    // The scalers of the queue the renderer runs on.
    struct Scalers {
        platform::FrameScaler screen;
        platform::FrameScaler camera;
    };

    explicit BubbleRenderer(BubbleStyle style) : m_style(std::move(style)) {}
    const BubbleStyle& style() const { return m_style; }

    static std::optional<Geometry> geometry(const BubbleState& state, const BubbleStyle& style, platform::Size renderSize);

    // The screen scaled onto the whole output (Lanczos unless `fast`; a frame of the output's
    // size is only converted), or black without a screen frame. False when scaling fails.
    static bool drawScreen(Scalers& scalers, const platform::PixelBuffer& screen, const platform::PixelBuffer& output,
                           bool fast);
    // The camera's bubble over its shadow, placed in the frame (blend() leaves out what lies
    // outside it); none without a chrome or when none of it lies in the frame.
    std::optional<Patch> drawBubble(Scalers& scalers, const platform::PixelBuffer& camera, const Geometry& geometry,
                                    platform::Size renderSize, const BubbleFraming& framing) const;
    // Source-over into BGRA (QPainter) or NV12 (BT.709 video range, the patch converted once).
    static void blend(const Patch& patch, const platform::PixelBuffer& output);

    // A BGRA picture as a QImage over the same pixels (no copy); the image keeps them alive.
    static QImage imageOf(const platform::PixelBuffer& picture);

    // The chrome of a geometry, through the process-wide cache: a key is stored only once it
    // has missed before within the last four misses; at most four are kept.
    static std::optional<Chrome> chrome(const Geometry& geometry);
    static std::optional<AlphaMap> makeMask(int side, double cornerRadius);
    static std::optional<AlphaMap> makeShadow(const AlphaMap& mask, double sigma, double opacity);
    // How many chromes the cache holds, for tests.
    static size_t cachedChromeCount();
    static bool isChromeCached(const ChromeKey& key);
    static void clearChromeCache();

private:
    // What the lanes drawing at once share: a camera frame shows in several output frames (a
    // camera slower than the output, a still bubble), and is scaled and cut into its bubble once
    // for all of them. One lane makes a result; another wanting the same meanwhile waits for it.
    // The keys hold what they name, so a buffer or chrome made again at the same address never
    // matches a stale entry.
    struct FaceKey {   // the camera's square scaled to the bubble's side
        platform::PixelBuffer camera;
        platform::PixelRect crop;
        int side = 0;
        friend bool operator==(const FaceKey&, const FaceKey&) = default;
    };
    struct PictureKey {   // the bubble over its shadow, from the bubble's top-left corner
        platform::PixelBuffer face;
        std::shared_ptr<const AlphaMap> mask;
        std::shared_ptr<const AlphaMap> shadow;
        int shadowX = 0;
        int shadowY = 0;
        int opacity = 0;
        friend bool operator==(const PictureKey&, const PictureKey&) = default;
    };
    template <class Key, class Value>
    struct Shared {
        Key key;
        std::shared_future<Value> value;
    };
    static constexpr size_t kResultsKept = 4;
    platform::PixelBuffer face(Scalers& scalers, const FaceKey& key) const;
    QImage picture(const PictureKey& key, int left, int top, int right, int bottom) const;

    const BubbleStyle m_style;
    mutable std::mutex m_sharedMutex;
    mutable std::deque<Shared<FaceKey, platform::PixelBuffer>> m_faces;   // guarded by m_sharedMutex; latest last
    mutable std::deque<Shared<PictureKey, QImage>> m_pictures;           // guarded by m_sharedMutex; latest last
};

}  // namespace norvale
