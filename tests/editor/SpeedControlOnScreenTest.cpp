// test-resources: x11-desktop
// The speed control in a real window on the test display over a real take's editor model,
// driven with xdotool: a click in each third, a press held still, a drag over a slot boundary,
// the fill's width in a screenshot, the context menu's badge switch, a typed speed committed to
// the stretch captured when its popover opened, a refused text, and the bar's accessibility.

#include "EditorModelFixture.h"

#include "editor/SpeedControl.h"
#include "editor/SpeedEntryField.h"
#include "editor/SpeedEntryPopover.h"
#include "platform/core/MainThreadScheduler.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Haptics.h"
#include "support/WindowDriver.h"
#include "support/XcbPlatform.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace norvale {
namespace {

using namespace norvale::testing;
using Pattern = platform::Haptics::Pattern;

void pumpFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    pumpUntil([&] { return timer.elapsed() >= ms; });
}

TEST(SpeedControlTest, UndoNameFollowsTheSpeedTheListStores) {
    struct Case { double rate; const char* name; };
    const Case cases[] = {
        {1, "Normal Speed"},   {1.004, "Normal Speed"}, {0.5, "Normal Speed"}, {std::nan(""), "Normal Speed"},
        {1.01, "Change Speed"}, {2, "Change Speed"},   {9, "Change Speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(SpeedControl::actionName(c.rate), QString::fromLatin1(c.name));
    }
}

class SpeedControlOnScreenTest : public EditorModelFixture {
protected:
    void SetUp() override {
        model = openModel();
        ASSERT_TRUE(model);
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Speed control test"));
        auto* column = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        column->addWidget(other);
        control = new SpeedControl(*model, platform::MainThreadScheduler::shared(), haptics, beeper, prefs, window.get());
        column->addWidget(control);
        window->move(300, 300);
        window->show();
        ASSERT_TRUE(waitUntilPlaced(window.get()));
        activate(window.get());
        other->setFocus();
    }
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        window.reset();
        model.reset();
    }

    // A point on the bar, `x` from its left end, halfway down, in root pixels.
    QPoint barPoint(double x) const {
        const QRect bar = control->barRect();
        return control->mapToGlobal(QPoint(bar.left() + int(x), bar.center().y()));
    }
    QPoint slotPoint(int slot) const { return barPoint(slot * SpeedControl::kSlotWidth + SpeedControl::kSlotWidth / 2); }

    std::vector<SpeedRange> speeds() const { return model->edits().speeds; }
    bool settled() const { return control->drawnFillWidth() == control->fillWidth(); }
    SpeedEntryPopover* openPopover() const {
        SpeedEntryPopover* popover = control->popover();
        return popover && popover->isVisible() ? popover : nullptr;
    }
    // Presses on a slot and holds still until the popover opens.
    SpeedEntryPopover* hold(int slot) {
        pointAt(slotPoint(slot));
        xdotool({"mousedown", "1"});
        pumpUntil([&] { return openPopover() != nullptr; }, std::chrono::seconds(30));
        return openPopover();
    }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<QWidget> window;
    QLineEdit* other = nullptr;
    SpeedControl* control = nullptr;
    platform::FakeHaptics haptics;
    platform::FakeBeeper beeper;
    platform::FakeAccessibilityPrefs prefs;
};

TEST_F(SpeedControlOnScreenTest, AClickInEachThirdSetsItsStopSpeedWithItsUndoNameAndSavesIt) {
    model->setSelection(seconds(1), seconds(2));
    ASSERT_TRUE(control->isEnabled());
    struct Case { int slot; double rate; const char* undo; };
    const Case cases[] = {{2, 3, "Change Speed"}, {1, 2, "Change Speed"}, {0, 1, "Normal Speed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        clickAt(slotPoint(c.slot));
        const std::vector<SpeedRange> expected =
            c.rate == 1 ? std::vector<SpeedRange>{} : std::vector<SpeedRange>{{range(1, 2), c.rate}};
        ASSERT_TRUE(pumpUntil([&] { return speeds() == expected; }, std::chrono::seconds(30)));
        EXPECT_EQ(m_undo.undoActionName(), QString::fromLatin1(c.undo));
        EXPECT_EQ(control->selectedSlot(), c.slot);
        settleSaves(*model);
        const std::optional<EditDecisionList> saved = editsOnDisk(m_folder);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->speeds, expected);
        // A click is no hold: the popover stays closed however long the release took.
        EXPECT_FALSE(control->popover());
        EXPECT_EQ(haptics.performed().size(), 0u);
    }

    // Without a target (nothing selected, the playhead in no speed range) the bar takes no click.
    model->clearSelection();
    ASSERT_FALSE(control->isEnabled());
    EXPECT_FALSE(control->shownSpeed());
    EXPECT_EQ(control->fillWidth(), 0);
    const EditDecisionList before = model->edits();
    clickAt(slotPoint(2));
    pumpFor(300);
    EXPECT_EQ(model->edits(), before);
}

TEST_F(SpeedControlOnScreenTest, APressHeldStillOpensThePopoverOverItsSlotAndItsReleaseAppliesNothing) {
    ASSERT_TRUE(model->setSpeed(2.5, range(1, 2), QStringLiteral("Change Speed")));
    model->seek(seconds(1.5));   // no selection: the target is the speed range under the playhead
    ASSERT_EQ(control->shownSpeed(), 2.5);

    SpeedEntryPopover* popover = hold(2);
    ASSERT_TRUE(popover);
    EXPECT_EQ(haptics.count(Pattern::generic), 1);
    ASSERT_TRUE(control->entry());
    EXPECT_EQ(control->entry()->slot, 2);
    EXPECT_EQ(control->entry()->rate, 2.5);
    EXPECT_EQ(control->entry()->range, range(1, 2));
    // Under the held slot, its middle over the slot's middle.
    const QRect slot = globalRect(control, control->slotRect(2));
    const QRect frame = popover->frameGeometry();
    EXPECT_NEAR(frame.center().x(), slot.center().x(), 1);
    EXPECT_GE(frame.top(), slot.bottom());
    // The field holds the current speed and has the keyboard.
    QLineEdit* field = popover->field()->lineEdit();
    EXPECT_EQ(field->text(), "2.5");
    EXPECT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field; }, std::chrono::seconds(10)));

    // The release goes to the popover: nothing applied, the popover stays.
    const EditDecisionList before = model->edits();
    xdotool({"mouseup", "1"});
    pumpFor(300);
    EXPECT_EQ(model->edits(), before);
    EXPECT_TRUE(openPopover());

    // Escape closes it without a change, and the next click on the bar is a plain click again.
    pressKeys("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !control->popover(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(control->entry());
    EXPECT_EQ(model->edits(), before);
    clickAt(slotPoint(2));
    ASSERT_TRUE(pumpUntil([&] { return speeds() == std::vector<SpeedRange>{{range(1, 2), 3}}; }, std::chrono::seconds(30)));
}

TEST_F(SpeedControlOnScreenTest, ADragOverASlotBoundaryTapsOnceAndAppliesTheSpeedUnderThePointer) {
    model->setSelection(seconds(1), seconds(2));
    pointAt(barPoint(40));
    xdotool({"mousedown", "1"});
    // Through 1.x, over the 1×/2× boundary at 54, back and forth inside the middle third.
    for (double x : {46, 50, 60, 66, 58, 70}) xdotool({"mousemove", "--sync", QString::number(barPoint(x).x()), QString::number(barPoint(x).y())});
    EXPECT_TRUE(pumpUntil([&] { return control->shownSpeed() == 2.3; }, std::chrono::seconds(10)));
    // The fill follows the pointer at once.
    EXPECT_TRUE(settled());
    // A drag is no hold, however long it lasts.
    pumpFor(700);
    EXPECT_FALSE(control->popover());
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return speeds() == std::vector<SpeedRange>{{range(1, 2), 2.3}}; }, std::chrono::seconds(30)));
    EXPECT_EQ(haptics.count(Pattern::levelChange), 1);
    EXPECT_EQ(haptics.count(Pattern::generic), 0);
    EXPECT_EQ(m_undo.undoActionName(), "Change Speed");
}

TEST_F(SpeedControlOnScreenTest, TheFillCoversTheSlotOfTwoAndAHalfAndJumpsUnderReducedMotion) {
    model->setSelection(seconds(1), seconds(2));
    ASSERT_TRUE(model->setSpeed(2.5, range(1, 2), QStringLiteral("Change Speed")));
    EXPECT_EQ(control->fillWidth(), 108);
    // Animated: under way right after the change, then settled.
    EXPECT_FALSE(settled());
    ASSERT_TRUE(pumpUntil([&] { return settled(); }, std::chrono::seconds(10)));
    EXPECT_EQ(control->selectedSlot(), 1);

    // Columns of the bar where the accent fill shows above or below the labels.
    const QColor accent = control->palette().color(QPalette::Highlight);
    const QImage shot = grabScreenRect(globalRect(control, control->barRect()));
    int filled = 0;
    for (int x = 0; x < shot.width(); ++x) {
        bool any = false;
        for (int y = 6; y < shot.height() - 6 && !any; ++y) any = near(QColor(shot.pixel(x, y)), accent, 30);
        filled += any ? 1 : 0;
        if (any) {
            EXPECT_LT(x, 108) << "fill beyond its width";
        }
    }
    EXPECT_EQ(filled, 108);

    prefs.set(true, false);
    ASSERT_TRUE(model->setSpeed(3, range(1, 2), QStringLiteral("Change Speed")));
    EXPECT_EQ(control->fillWidth(), 162);
    EXPECT_TRUE(settled());
}

TEST_F(SpeedControlOnScreenTest, TheContextMenuTurnsTheSpeedBadgeOffAndOn) {
    ASSERT_TRUE(model->edits().showsSpeedIndicator);
    model->setSelection(seconds(1), seconds(2));
    for (const char* undo : {"Hide Speed", "Show Speed"}) {
        SCOPED_TRACE(undo);
        const bool was = model->edits().showsSpeedIndicator;
        clickAt(slotPoint(1), 3);
        QMenu* menu = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, std::chrono::seconds(30)));
        ASSERT_EQ(menu->actions().size(), 1);
        QAction* toggle = menu->actions().front();
        EXPECT_EQ(toggle->text(), "Show Speed in Video");
        EXPECT_EQ(toggle->isChecked(), was);
        clickAt(menu->mapToGlobal(menu->actionGeometry(toggle).center()));
        ASSERT_TRUE(pumpUntil([&] { return model->edits().showsSpeedIndicator != was; }, std::chrono::seconds(30)));
        EXPECT_EQ(m_undo.undoActionName(), QString::fromLatin1(undo));
        // A right click sets no speed.
        EXPECT_TRUE(speeds().empty());
    }
}

TEST_F(SpeedControlOnScreenTest, ATypedSpeedGoesToTheStretchCapturedWhenThePopoverOpened) {
    model->setSelection(seconds(1), seconds(2));
    SpeedEntryPopover* popover = hold(0);
    ASSERT_TRUE(popover);
    xdotool({"mouseup", "1"});
    SpeedEntryField* field = popover->field();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == field->lineEdit(); }, std::chrono::seconds(10)));
    EXPECT_EQ(field->lineEdit()->text(), "1");
    // The selection moves while the popover is open.
    model->setSelection(seconds(0.2), seconds(0.6));

    // A refused text: red hint, a beep, nothing applied, the popover stays.
    typeText(QStringLiteral("9"));
    pressKeys("Return");
    ASSERT_TRUE(pumpUntil([&] { return beeper.count() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(field->isInvalid());
    EXPECT_EQ(field->hint()->palette().color(QPalette::WindowText), QColor(0xff, 0x3b, 0x30));
    EXPECT_TRUE(speeds().empty());
    EXPECT_TRUE(openPopover());

    pressKeys("ctrl+a");
    typeText(QStringLiteral("3"));
    EXPECT_FALSE(field->isInvalid());
    pressKeys("Return");
    ASSERT_TRUE(pumpUntil([&] { return !control->popover(); }, std::chrono::seconds(10)));
    EXPECT_EQ(speeds(), (std::vector<SpeedRange>{{range(1, 2), 3}}));
    EXPECT_EQ(m_undo.undoActionName(), "Change Speed");
    EXPECT_FALSE(control->entry());
}

TEST_F(SpeedControlOnScreenTest, AccessibilityReadsTheShownSpeedAndAdjustsIt) {
    model->setSelection(seconds(1), seconds(2));
    ASSERT_TRUE(model->setSpeed(2.5, range(1, 2), QStringLiteral("Change Speed")));
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->text(QAccessible::Name), "Speed");
    EXPECT_EQ(bar->text(QAccessible::Value), "2.5×");
    EXPECT_EQ(bar->childCount(), 0);
    ASSERT_TRUE(bar->valueInterface());
    EXPECT_EQ(bar->valueInterface()->currentValue().toDouble(), 2.5);
    QAccessibleActionInterface* actions = bar->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), (QStringList{QAccessibleActionInterface::increaseAction(),
                                                   QAccessibleActionInterface::decreaseAction(), "1×", "2×", "3×",
                                                   "Type a Speed"}));

    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(speeds(), (std::vector<SpeedRange>{{range(1, 2), 2.6}}));
    EXPECT_EQ(bar->text(QAccessible::Value), "2.6×");
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(speeds(), (std::vector<SpeedRange>{{range(1, 2), 2.4}}));
    actions->doAction("1×");
    EXPECT_TRUE(speeds().empty());
    EXPECT_EQ(m_undo.undoActionName(), "Normal Speed");

    actions->doAction("Type a Speed");
    ASSERT_TRUE(pumpUntil([&] { return openPopover() != nullptr; }, std::chrono::seconds(10)));
    EXPECT_EQ(control->entry()->slot, 0);
    openPopover()->close();
    ASSERT_TRUE(pumpUntil([&] { return !control->popover(); }, std::chrono::seconds(10)));

    // No target: an empty value, and the adjustments change nothing.
    model->clearSelection();
    model->seek(seconds(0.1));
    EXPECT_EQ(bar->text(QAccessible::Value), "");
    const EditDecisionList before = model->edits();
    actions->doAction(QAccessibleActionInterface::increaseAction());
    actions->doAction("3×");
    actions->doAction("Type a Speed");
    EXPECT_EQ(model->edits(), before);
    EXPECT_FALSE(control->popover());
}

}  // namespace
}  // namespace norvale
