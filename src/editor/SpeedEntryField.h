#pragma once
// A typed speed: a text field with "×" after it and the hint "1× to 5×" below. Return reads
// the text (a comma or a point for the decimals, an optional trailing "x" or "×"); a speed from
// 1 to 5 goes to the commit callback, anything else turns the hint red and beeps, and typing
// again clears the red. Closing whatever holds the field is left to its host. GUI thread.

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace norvale {

namespace platform {
class Beeper;
}

class SpeedEntryField final : public QWidget {
    Q_OBJECT

public:
    // The field starts with `rate` written with up to two fraction digits in the user's locale.
    // `beeper` sounds on a refused text (not owned; outlives the field).
    SpeedEntryField(double rate, std::function<void(double)> onCommit, platform::Beeper& beeper,
                    QWidget* parent = nullptr);

    // `rate` as the field first shows it: 0 to 2 fraction digits with `locale`'s separator.
    static QString rateText(double rate, const QLocale& locale);

    QLineEdit* lineEdit() const { return m_edit; }
    QLabel* hint() const { return m_hint; }
    bool isInvalid() const { return m_invalid; }
    // Reads the text as Return does.
    void submit();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setInvalid(bool invalid);

    std::function<void(double)> m_onCommit;
    platform::Beeper& m_beeper;   // not owned; outlives the field
    QLineEdit* m_edit = nullptr;
    QLabel* m_hint = nullptr;
    bool m_invalid = false;
};

}  // namespace norvale
