#pragma once
// The small model shared while the user chooses what to record: the picker keeps `selection`
// current, the control bar edits `mode` and reports its frame, the take coordinator installs
// `confirm` and `cancel`. GUI thread only; each property has its own change signal, sent only
// when the stored value really changes.

#include "session/CaptureSelection.h"
#include "session/PickerMode.h"
#include "platform/core/Geometry.h"

#include <QObject>

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace norvale {

class PickerModel final : public QObject {
    Q_OBJECT

public:
    using Mode = PickerMode;

    // The aspect constraint of a drawn region, in menu order.
    enum class RegionAspect { free, sixteenByNine, fourByThree, square };
    static constexpr std::array<RegionAspect, 4> kAllRegionAspects = {RegionAspect::free, RegionAspect::sixteenByNine,
                                                                      RegionAspect::fourByThree, RegionAspect::square};

    // The mode for a key's characters: exactly one character "1" to "4", else none.
    static std::optional<Mode> modeForShortcutKey(std::string_view key);
    // "1" for display … "4" for space.
    static std::string_view shortcutKey(Mode mode);
    static std::string_view toText(RegionAspect aspect);
    static std::optional<RegionAspect> regionAspectFromText(std::string_view text);
    // Width divided by height; none for free.
    static std::optional<double> ratio(RegionAspect aspect);

    explicit PickerModel(Mode mode, QObject* parent = nullptr);

    Mode mode() const { return m_mode; }
    RegionAspect regionAspect() const { return m_regionAspect; }
    const std::optional<CaptureSelection>& selection() const { return m_selection; }
    const std::optional<platform::Rect>& controlBarFrame() const { return m_controlBarFrame; }

    void setMode(Mode mode);
    void setRegionAspect(RegionAspect aspect);
    // An equal selection is stored without a signal.
    void setSelection(std::optional<CaptureSelection> selection);
    void setControlBarFrame(std::optional<platform::Rect> frame);

    // Installed by the take coordinator; both do nothing until then.
    std::function<void()> confirm = [] {};
    std::function<void()> cancel = [] {};

signals:
    void modeChanged();
    void regionAspectChanged();
    void selectionChanged();
    void controlBarFrameChanged();

private:
    Mode m_mode;
    RegionAspect m_regionAspect = RegionAspect::free;
    std::optional<CaptureSelection> m_selection;
    std::optional<platform::Rect> m_controlBarFrame;
};

}  // namespace norvale
