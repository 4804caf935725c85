#pragma once
// The content of the window list: the search field over either the headed list of windows or,
// when no section is left, an empty state (the catalogue's problem while nothing is typed, the
// text that matched nothing, or that there are no windows). The list scrolls to the highlight
// and speaks the highlighted window's title whenever the highlight moves. GUI thread.

#include <QWidget>

class QLabel;
class QListView;
class QStackedWidget;

namespace norvale {

namespace platform {
class AccessibilityPrefs;
class Announcer;
class Beeper;
}  // namespace platform

class WindowListModel;
class WindowListRows;
class WindowSearchField;

class WindowListView final : public QWidget {
    Q_OBJECT

public:
    static inline const QString kNoWindows = QStringLiteral("No windows to show");
    // "No windows match “query”".
    static QString noMatchText(const QString& query);

    // Every reference is not owned and outlives the view.
    WindowListView(WindowListModel& model, platform::Beeper& beeper, platform::Announcer& announcer,
                   platform::AccessibilityPrefs& prefs, QWidget* parent = nullptr);

    WindowSearchField& searchField() { return *m_field; }
    QListView& list() { return *m_list; }
    WindowListRows& rows() { return *m_rows; }
    bool showsList() const;
    // The empty state's texts: its label and, for a problem, the recovery text.
    QString emptyText() const;
    QString emptyDetail() const;
    bool emptyShowsWarning() const;

private:
    void showContent();
    void followHighlight();

    WindowListModel& m_model;
    platform::Beeper& m_beeper;
    platform::Announcer& m_announcer;
    WindowSearchField* m_field;
    WindowListRows* m_rows;
    QListView* m_list;
    QWidget* m_listPage;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QLabel* m_emptyIcon;
    QLabel* m_emptyText;
    QLabel* m_emptyDetail;
};

}  // namespace norvale
