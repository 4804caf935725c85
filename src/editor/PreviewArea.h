#pragma once
// The top of the editor window: the edited take playing in a black, letterboxed frame, with
// these layers from back to front: the player's view (while the model has a playback), the
// camera-bubble layer (while the take has a bubble track and the preview is ready), the
// clickable speed badge, and the status overlay (busy while preparing, "Preview unavailable"
// with the failure text). Tells the model its size in points and the display scale whenever
// either changes. Lays its layers out by hand. GUI thread; reads the model, which outlives it.

#include "platform/core/Geometry.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace norvale {

class EditorModel;
class SpeedBadgeTarget;
class SpeedEntryPopover;

namespace platform {
class Beeper;
class PlayerView;
}

class PreviewArea final : public QWidget {
    Q_OBJECT

public:
    // `beeper` sounds when a typed speed is refused (not owned; outlives the area).
    PreviewArea(EditorModel& model, platform::Beeper& beeper, QWidget* parent = nullptr);
    ~PreviewArea() override;

    // The camera-bubble layer, laid over the whole area above the video; the area takes it.
    void setBubbleLayer(QWidget* layer);
    QWidget* bubbleLayer() const { return m_bubbleLayer; }

    platform::PlayerView* playerView() const { return m_player; }
    // The clickable outline over the speed badge, and the popover its click opened (none while
    // closed).
    QWidget* badgeTarget() const;
    SpeedEntryPopover* badgePopover() const;
    QProgressBar* busyIndicator() const { return m_busy; }
    QWidget* unavailableView() const { return m_unavailable; }
    // The size and scale last told to the model.
    std::optional<std::pair<platform::Size, double>> reportedSize() const { return m_reported; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void playbackChanged();
    void previewStateChanged();
    void updateBubbleLayer();
    void restack();
    void layoutLayers();
    void reportSize();
    void watchScreen();

    EditorModel& m_model;   // not owned; outlives the area
    platform::PlayerView* m_player = nullptr;
    QWidget* m_bubbleLayer = nullptr;
    SpeedBadgeTarget* m_badgeTarget = nullptr;   // the clickable speed badge
    QProgressBar* m_busy = nullptr;
    QWidget* m_unavailable = nullptr;
    QLabel* m_unavailableIcon = nullptr;
    QLabel* m_unavailableText = nullptr;
    bool m_showsPlayback = false;
    QPointer<QWindow> m_watchedWindow;
    std::optional<std::pair<platform::Size, double>> m_reported;
};

}  // namespace norvale
