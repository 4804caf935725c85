/*
 * Builds overlays and panels that draw nothing and write what is asked of them into shared
 * records. Each make function keeps one reference to a new record in the factory's list and hands
 * another to the object it returns, so a test can still read the record once that object is gone.
 * Opening and closing also go into a single log, which shows their order across overlays and
 * panels. The objects refer back to the factory or its log without owning them, so the factory
 * must outlive their use.
 */
#include "RecordingPickerViews.h"

namespace norvale::testing {

namespace {

class RecordingOverlay final : public PickerOverlay {
public:
    RecordingOverlay(std::shared_ptr<OverlayRecord> record, RecordingPickerViews& views)
        : m_record(std::move(record)), m_views(views) {}

    uint32_t displayID() const override { return m_record->displayID; }
    platform::Rect frame() const override { return m_record->frame; }
    platform::Rect visibleFrame() const override { return m_record->frame; }
    bool isVisible() const override { return !m_record->closed; }
    // Key is one pointer in the factory, compared by record address, so two overlays can't both
    // report themselves key.
    bool isKey() const override { return m_views.key == m_record.get(); }
    bool hostsControlAt(platform::Point) const override { return false; }
    QObject* accessibleObject() override { return &m_record->accessible; }
    QWidget* contentView() override { return nullptr; }
    void show(const OverlayAppearance& appearance, platform::Point offset, bool) override {
        ++m_record->shows;
        m_record->appearance = appearance;
        m_record->offset = offset;
    }
    void applyStyle() override { ++m_record->styles; }
    void focus() override {
        ++m_record->focuses;
        m_views.key = m_record.get();
    }
    void setAccessibility(const QString& label, const QString& value, const QString& help) override {
        m_record->label = label;
        m_record->value = value;
        m_record->help = help;
    }
    void setCursor(Qt::CursorShape shape) override { m_record->cursor = shape; }
    void close() override {
        m_record->closed = true;
        // Closing an overlay that isn't key leaves the key overlay as it is.
        if (m_views.key == m_record.get()) m_views.key = nullptr;
        m_views.log.push_back("overlay closed " + std::to_string(m_record->displayID));
    }

private:
    const std::shared_ptr<OverlayRecord> m_record;
    RecordingPickerViews& m_views;
};

class RecordingPanel final : public WindowListPanel {
public:
    RecordingPanel(std::shared_ptr<PanelRecord> record, std::vector<std::string>& log)
        : m_record(std::move(record)), m_log(log) {}
    platform::Size size() const override { return {360, 480}; }
    void setOrigin(platform::Point origin) override { m_record->origin = origin; }
    void show() override { m_record->shown = true; }
    void close() override {
        m_record->closed = true;
        m_log.push_back("panel closed");
    }

private:
    const std::shared_ptr<PanelRecord> m_record;
    std::vector<std::string>& m_log;
};

}  // namespace

std::unique_ptr<PickerOverlay> RecordingPickerViews::makeOverlay(const DisplayInfo& display, PickerOverlayViewDelegate&) {
    auto record = std::make_shared<OverlayRecord>();
    record->displayID = display.id;
    record->frame = display.frame;
    overlays.push_back(record);
    log.push_back("overlay made " + std::to_string(display.id));
    return std::make_unique<RecordingOverlay>(record, *this);
}

std::unique_ptr<WindowListPanel> RecordingPickerViews::makeWindowListPanel(WindowListModel&) {
    auto record = std::make_shared<PanelRecord>();
    panels.push_back(record);
    log.push_back("panel made");
    return std::make_unique<RecordingPanel>(record, log);
}

std::vector<std::shared_ptr<OverlayRecord>> RecordingPickerViews::openOverlays() const {
    std::vector<std::shared_ptr<OverlayRecord>> result;
    for (const auto& r : overlays) {
        // Closed records stay in the list for later checks, so they are filtered out here.
        if (!r->closed) result.push_back(r);
    }
    return result;
}

// Adds the log's length to the counters, which are not logged. An overlay made, shown once and
// focused once counts 1 + 1 + 1 = 3. Cursor, accessibility and panel position changes are not part
// of the sum.
int RecordingPickerViews::callCount() const {
    int count = static_cast<int>(log.size());
    for (const auto& r : overlays) count += r->shows + r->focuses + r->styles;
    return count;
}

}  // namespace norvale::testing
