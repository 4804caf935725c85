#pragma once
// The searchable list of every window that can be recorded, while the window list is open:
// what is typed, which row the keyboard highlight is on, the catalogue's windows, the picker's
// chosen window and the catalogue's error. GUI thread; each property signals real changes only.

#include "capture/WindowInfo.h"
#include "picker/WindowListSection.h"
#include "session/SourceError.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace norvale {

class WindowListModel final : public QObject {
    Q_OBJECT

public:
    WindowListModel(std::vector<WindowInfo> windows, std::optional<uint32_t> chosenID,
                    std::optional<SourceError> problem, std::function<void(uint32_t)> onChoose,
                    std::function<void()> onClose, QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    const std::optional<uint32_t>& highlightedID() const { return m_highlightedID; }
    const std::vector<WindowInfo>& windows() const { return m_windows; }
    const std::optional<uint32_t>& chosenID() const { return m_chosenID; }
    const std::optional<SourceError>& problem() const { return m_problem; }

    // A changed query puts the highlight on the first row it leaves visible.
    void setQuery(const QString& query);
    void setHighlightedID(std::optional<uint32_t> id);
    // After a catalogue change: the highlight stays on its window while that is visible.
    void update(std::vector<WindowInfo> windows, std::optional<uint32_t> chosenID, std::optional<SourceError> problem);
    // Up (negative) or down by `step` rows, stopping at the ends.
    void moveHighlight(int step);

    // The windows as listed, section after section.
    std::vector<WindowInfo> visibleWindows() const;
    std::optional<WindowInfo> highlightedWindow() const;

    const std::function<void(uint32_t)> onChoose;
    const std::function<void()> onClose;

signals:
    void queryChanged();
    void highlightedIDChanged();
    void windowsChanged();
    void chosenIDChanged();
    void problemChanged();

private:
    std::optional<uint32_t> firstVisibleID() const;

    QString m_query;
    std::optional<uint32_t> m_highlightedID;
    std::vector<WindowInfo> m_windows;
    std::optional<uint32_t> m_chosenID;
    std::optional<SourceError> m_problem;
};

}  // namespace norvale
