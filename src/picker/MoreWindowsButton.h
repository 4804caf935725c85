#pragma once
// The "More windows…" button the picker shows beside the control bar in window mode; it opens
// the list of every window. A painted glass capsule with the symbol and the label. GUI thread.

#include <QAbstractButton>

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class MoreWindowsButton final : public QAbstractButton {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("More windows…");
    static inline const QString kHelp = QStringLiteral("Show every window, including ones on other Spaces (Ctrl+F)");

    // `prefs` is not owned and outlives the button.
    explicit MoreWindowsButton(platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    platform::AccessibilityPrefs& m_prefs;
    bool m_hovered = false;
};

}  // namespace norvale
