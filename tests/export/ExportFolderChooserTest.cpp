// test-resources: x11-desktop
// Choosing an export folder with the real folder dialog on the test display, opened by the
// export model on a window of the test and driven with xdotool as a user would.
#include "support/XcbPlatform.h"
#include "export/ExportModel.h"

#include "library/CurrentRecordingsFolder.h"
#include "platform/core/PathBookmark.h"
#include "platform/core/UserDefaults.h"
#include "support/FileDialogDriver.h"

#include <QApplication>
#include <QFileDialog>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;

namespace {

// Starts every test with a model whose export folder is "Elsewhere", next to a recordings folder
// with "Sessions" in it. Both tests end by checking that this folder and its stored bookmark are
// unchanged.
class ExportFolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // xdotool sends its keys to an X11 display, so under another Qt platform the dialog would
        // never receive them.
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        // The current recordings folder outlives a fixture, so it is reset here and again in
        // TearDown to keep tests from affecting each other.
        resetCurrentRecordingsFolderForTesting();
        base = fs::path(m_dir.path().toStdString());
        recordings = base / "Norvale";
        fs::create_directories(recordings / "Sessions");
        fs::create_directories(base / "Elsewhere");
        // The bookmark is made from a real folder, so "Elsewhere" has to be created first, and it
        // has to be stored before the model reads the settings.
        settings.setExportFolderBookmark(platform::PathBookmark::makeData(base / "Elsewhere").value());
        setCurrentRecordingsFolder(recordings);
        ExportModel::Services services;
        services.workRoot = base / "work";
        SessionMedia media;
        media.manifest.source.contentPixelSize = {640, 360};
        model = std::make_unique<ExportModel>(media, EditDecisionList(platform::MediaTime(5, 1)), settings, QStringLiteral("Talk"),
                                              [](fs::path) -> QCoro::Task<> { co_return; }, services);
        ASSERT_EQ(model->folder(), (ExportFolder{base / "Elsewhere", true}));
        // The dialog is modal to this window, so the window is shown and visible before any test
        // opens one.
        window.resize(480, 320);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.isVisible(); }));
    }
    void TearDown() override { resetCurrentRecordingsFolderForTesting(); }

    // Starts the choice and returns the dialog while the coroutine still waits for an answer. The
    // task is kept in the fixture because it has to live on after this method returns.
    QFileDialog* open() {
        task.emplace(model->chooseFolder(&window));
        return activeFileDialog();
    }

    // The order matters, as members are destroyed from last to first: the task goes before the
    // model it runs on, and the model before the window and settings. The defaults come before the
    // settings built from them.
    QTemporaryDir m_dir;
    fs::path base, recordings;
    platform::UserDefaults defaults;
    AppSettings settings{defaults};
    QWidget window;
    std::unique_ptr<ExportModel> model;
    std::optional<QCoro::Task<>> task;
};

TEST_F(ExportFolderChooserTest, ATypedSessionsPathIsRefusedAndTheFolderKept) {
    QFileDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_EQ(acceptButtonText(*dialog), "Choose");
    EXPECT_EQ(folderChoiceMessage(*dialog), "Choose where to save exported videos.");
    EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), base / "Elsewhere");

    // Copied before any key is sent, so the comparison at the end is with the value from before
    // the choice.
    const AppSettings::Bytes stored = *settings.exportFolderBookmark();
    ASSERT_TRUE(xdotool({"type", "--delay", "10", QString::fromStdString((recordings / "Sessions").string())}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    // The model is examined only once the coroutine has finished, as the keys are handled later,
    // in the event loop.
    ASSERT_TRUE(pumpUntil([&] { return task->isReady(); }));
    EXPECT_EQ(model->folder(), (ExportFolder{base / "Elsewhere", true}));
    EXPECT_EQ(model->folderError(), QStringLiteral("Exports can’t be saved in the recordings folder. Clean-up deletes recordings "
                                                   "there, and anything saved with them. Choose another folder."));
    EXPECT_EQ(settings.exportFolderBookmark(), stored);
    // A refusal also closes the dialog; the user is told through the model's error instead of
    // being asked again.
    EXPECT_EQ(visibleFileDialog(), nullptr);
}

TEST_F(ExportFolderChooserTest, EscapeChangesNothing) {
    QFileDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    const AppSettings::Bytes stored = *settings.exportFolderBookmark();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    ASSERT_TRUE(pumpUntil([&] { return task->isReady(); }));
    EXPECT_EQ(model->folder(), (ExportFolder{base / "Elsewhere", true}));
    // Cancelling is not a failure, so unlike the refused folder it leaves no message.
    EXPECT_FALSE(model->folderError());
    EXPECT_EQ(settings.exportFolderBookmark(), stored);
}

}  // namespace
