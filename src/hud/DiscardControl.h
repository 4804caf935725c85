#pragma once
// The bar's discard control: a trash button that opens a confirmation, "Discard?" with a red
// checkmark that calls `discard` and an xmark that closes it again. The confirmation never
// closes by itself. After its first press the checkmark stays disabled until reset(), so a
// second click cannot discard twice; the bar resets the control whenever its phase changes.
// GUI thread.

#include <QWidget>

#include <functional>

class QLabel;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}
class BarIconButton;

class DiscardControl final : public QWidget {
    Q_OBJECT
public:
    explicit DiscardControl(const platform::AccessibilityPrefs* prefs, QWidget* parent = nullptr);

    std::function<void()> discard;

    bool isConfirming() const { return m_confirming; }
    void setConfirming(bool confirming);
    // Back to the trash button, the checkmark enabled again.
    void reset();

    BarIconButton* trashButton() const { return m_trash; }
    BarIconButton* confirmButton() const { return m_confirm; }
    BarIconButton* keepButton() const { return m_keep; }

private:
    void refresh();

    bool m_confirming = false;
    BarIconButton* m_trash;
    QLabel* m_question;
    BarIconButton* m_confirm;
    BarIconButton* m_keep;
};

}  // namespace norvale
