#pragma once
// The capsule beside a drawn region: the region's size ("W × H") and the aspect-ratio choice,
// which writes the picker model's region aspect and follows it. GUI thread.

#include <QWidget>

class QButtonGroup;
class QLabel;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
}

class PickerModel;
class RegionAccessoryModel;

class RegionAccessoryView final : public QWidget {
    Q_OBJECT

public:
    // The text of the size, e.g. "1152 × 648", and its spoken value, "1152 by 648 points".
    static QString sizeText(double width, double height);
    static QString spokenSize(double width, double height);

    // Every reference is not owned and outlives the view.
    RegionAccessoryView(RegionAccessoryModel& accessory, PickerModel& picker, platform::AccessibilityPrefs& prefs,
                        QWidget* parent = nullptr);

    QLabel& sizeLabel() { return *m_size; }
    QButtonGroup& aspectButtons() { return *m_aspects; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showSize();
    void showAspect();

    RegionAccessoryModel& m_accessory;
    PickerModel& m_picker;
    platform::AccessibilityPrefs& m_prefs;
    QLabel* m_size;
    QButtonGroup* m_aspects;
};

}  // namespace norvale
