#pragma once
// Shows a player's pictures: the latest frame scaled to fit (its aspect kept) on black. Never
// takes keyboard focus, so the window's keys stay with the window. GUI thread only.

#include "platform/media/PixelBuffer.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace norvale::platform {

class PlaybackEngine;

class PlayerView final : public QWidget {
public:
    explicit PlayerView(QWidget* parent = nullptr);
    ~PlayerView() override;

    // Shows `engine`'s pictures from now on (not owned; call setEngine(nullptr) before it goes).
    void setEngine(PlaybackEngine* engine);
    PlaybackEngine* engine() const { return m_engine; }
    // Drops `engine` without touching it, for an engine already destroyed (its frame sink went
    // with it).
    void forgetEngine() {
        m_engine = nullptr;
        m_holds = false;
        m_held.reset();
        setFrame(PixelBuffer());
    }
    // Shows `frame` (BGRA or NV12) until the next; a null frame shows black.
    void setFrame(const PixelBuffer& frame);
    // While held, the view keeps the picture it shows and only notes the frames that arrive;
    // let go, it shows the newest of them. A player preparing a new item shows its start first,
    // a picture that must not flash up between the old item's picture and the new one's.
    void setHoldsPicture(bool holds);
    bool holdsPicture() const { return m_holds; }
    // Where the picture lies in the view, in widget coordinates; empty without a picture.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlaybackEngine* m_engine = nullptr;   // not owned
    QImage m_image;
    bool m_holds = false;
    std::optional<PixelBuffer> m_held;   // the newest frame that came while held
};

// The picture as a Qt image (BGRA shared without copying, NV12 converted with BT.709 video range).
QImage imageOf(const PixelBuffer& frame);

}  // namespace norvale::platform
