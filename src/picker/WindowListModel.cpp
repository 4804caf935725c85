/*
 * Holds the window list's state and tells listeners which part of it changed. Questions about rows
 * go through visibleWindows(), which derives the listed order afresh from the windows and the
 * query, so the highlight moves in the order of the sections. setQuery() and update() change their
 * data first and settle the highlight last.
 */
#include "picker/WindowListModel.h"

#include <algorithm>

namespace norvale {

WindowListModel::WindowListModel(std::vector<WindowInfo> windows, std::optional<uint32_t> chosenID,
                                 std::optional<SourceError> problem, std::function<void(uint32_t)> choose,
                                 std::function<void()> close, QObject* parent)
    : QObject(parent),
      onChoose(std::move(choose)),
      onClose(std::move(close)),
      m_windows(std::move(windows)),
      m_chosenID(chosenID),
      m_problem(std::move(problem)) {
    // Set directly, so no signal goes out. A chosen window is taken without checking that it is
    // listed; if it isn't, highlightedWindow() gives none.
    m_highlightedID = m_chosenID ? m_chosenID : firstVisibleID();
}

std::vector<WindowInfo> WindowListModel::visibleWindows() const {
    std::vector<WindowInfo> result;
    // The loop variable is not const, so each section's windows can be moved into the result
    // instead of copied.
    for (WindowListSection& section : WindowListSection::sections(m_windows, m_query)) {
        std::move(section.windows.begin(), section.windows.end(), std::back_inserter(result));
    }
    return result;
}

std::optional<WindowInfo> WindowListModel::highlightedWindow() const {
    if (!m_highlightedID) return std::nullopt;
    for (const WindowInfo& w : visibleWindows()) {
        if (w.id == *m_highlightedID) return w;
    }
    return std::nullopt;
}

std::optional<uint32_t> WindowListModel::firstVisibleID() const {
    const std::vector<WindowInfo> visible = visibleWindows();
    if (visible.empty()) return std::nullopt;
    return visible.front().id;
}

void WindowListModel::setQuery(const QString& query) {
    if (query == m_query) return;
    m_query = query;
    // WindowListRows rebuilds on this signal, so it has the new query's rows before the highlight
    // moves.
    emit queryChanged();
    setHighlightedID(firstVisibleID());
}

void WindowListModel::setHighlightedID(std::optional<uint32_t> id) {
    if (id == m_highlightedID) return;
    m_highlightedID = id;
    emit highlightedIDChanged();
}

void WindowListModel::update(std::vector<WindowInfo> windows, std::optional<uint32_t> chosenID,
                             std::optional<SourceError> problem) {
    // Each field is stored and announced in turn, so a listener to windowsChanged still reads the
    // former chosen ID, problem and highlight.
    if (windows != m_windows) {
        m_windows = std::move(windows);
        emit windowsChanged();
    }
    if (chosenID != m_chosenID) {
        m_chosenID = chosenID;
        emit chosenIDChanged();
    }
    if (problem != m_problem) {
        m_problem = std::move(problem);
        emit problemChanged();
    }
    const std::vector<WindowInfo> visible = visibleWindows();
    const bool stays = m_highlightedID && std::any_of(visible.begin(), visible.end(), [&](const WindowInfo& w) {
                           return w.id == *m_highlightedID;
                       });
    if (!stays) setHighlightedID(visible.empty() ? std::nullopt : std::optional<uint32_t>(visible.front().id));
}

void WindowListModel::moveHighlight(int step) {
    const std::vector<WindowInfo> visible = visibleWindows();
    if (visible.empty()) return;
    const auto it = std::find_if(visible.begin(), visible.end(),
                                 [&](const WindowInfo& w) { return m_highlightedID && w.id == *m_highlightedID; });
    // No visible window is highlighted: down enters the list at the top, up at the bottom.
    if (it == visible.end()) {
        setHighlightedID(step > 0 ? visible.front().id : visible.back().id);
        return;
    }
    const long last = static_cast<long>(visible.size()) - 1;
    // With 5 rows and the highlight on index 3, a step of 4 gives 7, clamped to 4, and a step of
    // -10 gives -7, clamped to 0.
    const long index = std::clamp(static_cast<long>(it - visible.begin()) + step, 0L, last);
    setHighlightedID(visible[static_cast<size_t>(index)].id);
}

}  // namespace norvale
