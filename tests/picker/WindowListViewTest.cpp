// The window list's content offscreen: which empty state shows for a problem, a query that
// matches nothing and an empty catalogue; the search field's keys; Return without a row beeps.

#include "picker/WindowListModel.h"
#include "picker/WindowListRows.h"
#include "picker/WindowListView.h"
#include "picker/WindowSearchField.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/Beeper.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListView>
#include <gtest/gtest.h>

using namespace norvale;

namespace {

WindowInfo window(uint32_t id, QString title, QString app) {
    return {id, std::move(title), std::move(app), std::nullopt, 0, {}, true, WindowGroup::thisSpace()};
}

// sendEvent delivers the key directly and returns once it is handled, so the widget needs neither
// focus nor a visible window, and the event can live on the stack.
void press(QWidget& widget, int key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// The model's callbacks capture this, so a fixture must stay where it was built. The view is
// declared last because it is built from the model and the fakes and has to be destroyed before
// them.
struct ListFixture {
    explicit ListFixture(std::vector<WindowInfo> windows, std::optional<SourceError> problem = std::nullopt)
        : model(std::move(windows), std::nullopt, std::move(problem), [this](uint32_t id) { chosen.push_back(id); },
                [this] { ++closes; }),
          view(model, beeper, announcer, prefs) {}

    std::vector<uint32_t> chosen;
    int closes = 0;
    platform::FakeBeeper beeper;
    platform::FakeAnnouncer announcer;
    platform::FakeAccessibilityPrefs prefs;
    WindowListModel model;
    WindowListView view;
};

}  // namespace

TEST(WindowListViewTest, EmptyStatesShowTheProblemOnlyWhileNothingIsTyped) {
    ListFixture list({}, SourceError::of(SourceError::Code::screenRecordingNotAllowed));
    EXPECT_FALSE(list.view.showsList());
    EXPECT_TRUE(list.view.emptyShowsWarning());
    EXPECT_EQ(list.view.emptyText(), description(SourceError::of(SourceError::Code::screenRecordingNotAllowed)));

    // Typing replaces the problem with the no-match message, even though the model still holds the
    // problem.
    list.view.searchField().setText("Doc “x”");
    EXPECT_EQ(list.view.emptyText(), "No windows match “Doc “x””") << "the query exactly as typed";
    EXPECT_FALSE(list.view.emptyShowsWarning());

    // With no windows, no problem and no query, the third empty text applies.
    ListFixture empty({});
    EXPECT_EQ(empty.view.emptyText(), "No windows to show");
    press(empty.view.searchField(), Qt::Key_Return);
    EXPECT_EQ(empty.beeper.count(), 1) << "Return without a highlighted row beeps";
    EXPECT_TRUE(empty.chosen.empty());
}

TEST(WindowListViewTest, SearchFieldKeysMoveChooseClearAndClose) {
    ListFixture list({window(1, "Inbox", "Mail"), window(2, "Notes", "Notes"), window(3, "Doc", "Writer")});
    WindowSearchField& field = list.view.searchField();
    EXPECT_TRUE(list.view.showsList());
    EXPECT_EQ(list.view.rows().rowCount(), 4) << "one heading and three windows";
    EXPECT_EQ(list.model.highlightedID(), 1u);

    // Starting on window 1, the first two presses reach 3 and the third has nowhere to go.
    press(field, Qt::Key_Down);
    press(field, Qt::Key_Down);
    press(field, Qt::Key_Down);
    EXPECT_EQ(list.model.highlightedID(), 3u) << "the highlight stops at the last row";
    EXPECT_EQ(list.announcer.texts().back(), "Writer — Doc") << "each step speaks the window's title";
    press(field, Qt::Key_Up);
    EXPECT_EQ(list.model.highlightedID(), 2u);

    // Matches none of the windows, so the Escape below has to clear both the field and the model's
    // query. Only a second Escape, on the now empty field, may close the list.
    field.setText("zz");
    press(field, Qt::Key_Escape);
    EXPECT_TRUE(field.text().isEmpty()) << "Escape clears a field with text";
    EXPECT_TRUE(list.model.query().isEmpty());
    EXPECT_EQ(list.closes, 0);
    press(field, Qt::Key_Escape);
    EXPECT_EQ(list.closes, 1) << "Escape on an empty field closes the list";

    // The text matches only the application name Writer. Typing moves the highlight to the top
    // visible row, so Return chooses window 3 without any arrow key.
    field.setText("writ");
    press(field, Qt::Key_Return);
    EXPECT_EQ(list.chosen, std::vector<uint32_t>{3});
}
