#pragma once
// The Camera pane's miniature: a 16:9 screen of 256 by 144 with the bubble where a new bubble
// starts (bottom left), in the style's size, corners, shadow and mirroring. While the settings
// preview runs the bubble shows the newest camera picture laid in as the bubble lays it;
// otherwise a grey gradient with a person figure. GUI thread only.

#include "platform/media/PixelBuffer.h"
#include "session/BubbleStyle.h"

#include <QImage>
#include <QWidget>

namespace norvale {

class SettingsCameraPreview;

class BubblePreview final : public QWidget {
    Q_OBJECT
public:
    // `camera` is not owned and outlives the view.
    explicit BubblePreview(SettingsCameraPreview& camera, QWidget* parent = nullptr);
    ~BubblePreview() override;

    void setStyle(const BubbleStyle& style);
    const BubbleStyle& style() const { return m_style; }
    // The bubble's square in this view's coordinates.
    QRectF bubbleRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void followPreview();
    void showPicture(const platform::PixelBuffer& picture);
    QRectF miniatureRect() const;

    SettingsCameraPreview& m_camera;   // not owned; outlives this
    BubbleStyle m_style;
    QImage m_picture;                  // the newest picture, converted; null while off
    bool m_observing = false;
};

}  // namespace norvale
