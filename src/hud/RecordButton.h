#pragma once
// The bar's red buttons: "Record", a capsule as wide as its label plus padding, and stop, a
// circle. Painted: system red, mixed with black by a fifth while pressed; a white inner border
// with increased contrast; drawn at 40 % when disabled. Only the capsule takes clicks.
// GUI thread only.

#include <QAbstractButton>
#include <QPointer>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class RecordButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { record, stop };
    static constexpr int kHeight = 28;
    static constexpr int kPadding = 14;   // each side of the label, record only
    static constexpr double kDisabledOpacity = 0.4;

    // `prefs` (not owned; may be null) gives the contrast setting.
    RecordButton(Kind kind, const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // The capsule's fill now.
    QColor fillColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QFont labelFont() const;

    const Kind m_kind;
    const platform::AccessibilityPrefs* m_prefs;
};

}  // namespace norvale
