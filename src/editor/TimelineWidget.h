#pragma once
// The editor's timeline: the ruler over the lanes (thumbnails, the camera lane when the take
// has a camera, noise markers, waveform) with the marked regions, the camera keyframes, the
// selection, the trim handles and the playhead painted over them, all from one
// TimelineGeometry per paint. A press is hit tested front to back and owned by one item until
// release; every change goes through the model's operations. The hovered region's action
// button is the only child; nothing here takes the keyboard focus. Wheel and pinch zoom and
// pan through an application event filter. GUI thread.

// Qt first: moc reads the standard headers the values pull in only after it.
#include <QPointF>
#include <QWidget>

#include "editor/TimelineGeometry.h"
#include "editor/TimelineLayout.h"
#include "editor/TimelinePalette.h"
#include "editor/TimelineRegion.h"
#include "editor/TimelineScrollerLayout.h"
#include "editor/ThumbnailStrip.h"

#include <memory>
#include <optional>

class QToolButton;
class QVariantAnimation;
class QGraphicsOpacityEffect;
class QPainter;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}
struct BubbleEdits;
class EditorModel;
class TimelineZoomFilter;

class TimelineWidget final : public QWidget {
    Q_OBJECT
public:
    // What a press at a point belongs to, front to back (the region button is a child widget
    // and takes its own presses before any of these).
    enum class Item { none, trimStart, trimEnd, diamond, volumeHandle, scroller, ruler, lanes };
    struct Hit {
        Item item = Item::none;
        int index = -1;   // diamond: the keyframe's position
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    // Neither the model nor the preferences are owned; both outlive the widget.
    TimelineWidget(EditorModel& model, const platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);
    ~TimelineWidget() override;

    EditorModel& model() const { return m_model; }
    const platform::AccessibilityPrefs& prefs() const { return m_prefs; }

    // The layout and the geometry of the widget's current width and the model's state.
    TimelineLayout timelineLayout() const;
    TimelineGeometry timelineGeometry() const;
    TimelinePalette timelinePalette() const;

    Hit hitTest(const QPointF& point) const;
    // The region whose action button shows, and the button.
    const std::optional<TimelineRegion>& hoveredRegion() const { return m_hoveredRegion; }
    QToolButton* regionButton() const { return m_regionButton; }
    // The keyframes the camera lane shows.
    std::optional<BubbleEdits> shownKeyframes() const;
    // The volume handle's span a ... b and gain, when the selection's volume can be set.
    struct VolumeHandle {
        double a = 0;
        double b = 0;
        float gain = 1;
    };
    std::optional<VolumeHandle> volumeHandle(const TimelineGeometry& geometry) const;
    bool showsScroller() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Performs a region's action on the model (nothing for trimmed ends); true when it edited.
    static bool performRegionAction(const TimelineRegion& region, EditorModel& model);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class TimelineAccessible;
    friend class TimelineElementAccessible;

    // One paint's shared values.
    struct Frame {
        TimelineLayout layout;
        TimelineGeometry geometry;
        TimelinePalette palette;
        QRectF exposed;
    };
    void paintRuler(QPainter& p, const Frame& f) const;
    void paintThumbnails(QPainter& p, const Frame& f);
    void paintCameraLane(QPainter& p, const Frame& f) const;
    void paintNoiseMarkers(QPainter& p, const Frame& f) const;
    void paintWaveform(QPainter& p, const Frame& f) const;
    void paintVolumeLine(QPainter& p, const Frame& f) const;
    void paintRegions(QPainter& p, const Frame& f) const;
    void paintKeyframes(QPainter& p, const Frame& f) const;
    void paintSelection(QPainter& p, const Frame& f) const;
    void paintTrimHandles(QPainter& p, const Frame& f) const;
    void paintPlayhead(QPainter& p, const Frame& f);
    void paintScroller(QPainter& p, const Frame& f) const;

    void refreshHeight();
    void playheadMoved();
    void installZoomFilter();
    static void installAccessibility();
    // Hover: the time under the pointer over the lanes, and the region it offers.
    void setHoverTime(std::optional<platform::MediaTime> time);
    void refreshHoveredRegion();
    void placeRegionButton();
    void fadeRegionButton(bool in);
    void updateCursorAndHover(const QPointF& position);
    void finishPress();

    // The press in progress: its owner and the state of its drag.
    struct Press {
        Hit hit;
        QPointF start;                      // widget coordinates
        double dragStartX = 0;              // trim handle, diamond
        float dragStartGain = 1;            // volume handle
        bool gainCaptured = false;
        std::optional<double> scrollerStart;   // seconds
        TimelineScrollerLayout scroller;       // metrics when the press began
        bool moved = false;                    // a trim handle moved at least 1 point
    };

    EditorModel& m_model;
    const platform::AccessibilityPrefs& m_prefs;
    std::optional<Press> m_press;
    std::optional<platform::MediaTime> m_hoverTime;
    bool m_isSelecting = false;
    std::optional<TimelineRegion> m_hoveredRegion;
    QToolButton* m_regionButton;
    QGraphicsOpacityEffect* m_regionButtonOpacity;
    QVariantAnimation* m_fade;
    std::unique_ptr<TimelineZoomFilter> m_zoomFilter;
    double m_paintedPlayheadX = -1;   // where the last paint drew the playhead
    std::optional<ThumbnailStrip> m_requestedStrip;
};

}  // namespace norvale
