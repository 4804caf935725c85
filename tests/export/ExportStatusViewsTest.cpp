// test-resources: x11-desktop
// The export sheet's status views in a window-modal dialog over a test window on the test
// display, over an export model whose run is a stand-in the test reports for and ends: the bar
// and percentage in a screenshot, Escape typed with xdotool cancelling the run, "Copy" read back
// by a second X client, "Show in File Manager" reaching a stand-in file manager on the test's
// own session bus, Return closing the sheet, and "Try again" returning to the options.

#include "export/ExportFailedView.h"
#include "export/ExportFinishedView.h"
#include "export/ExportModel.h"
#include "export/ExportProgressView.h"
#include "export/LineLimitedLabel.h"
#include "library/CurrentRecordingsFolder.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/support/XcbTree.h"
#include "platform/desktop/support/FakeFileManager.h"
#include "platform/system/support/PrivateBus.h"
#include "support/EventLoop.h"
#include "support/ScriptedExportRunner.h"
#include "support/X11TestWindow.h"
#include "support/XcbPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDialog>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>

#include <fstream>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Phase = ExportModel::Phase;

namespace {

const bool kBusReady = processSessionBus().isRunning();

// The click lands on the widget's centre as the screen has it at this moment, so the widget must
// be shown and must have stopped moving. With --sync, xdotool waits for the pointer to arrive
// before it presses the button.
void click(QWidget* widget) {
    const QPoint p = widget->mapToGlobal(widget->rect().center());
    runProgram("xdotool", {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}
// No window is named, so the keys go to whichever window has the keyboard focus. The sheet has to
// be active before this is called.
void key(const QString& keys) { runProgram("xdotool", {"key", keys}); }

class ExportStatusViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetCurrentRecordingsFolderForTesting();
        root = fs::path(dir.path().toStdString());
        recordings = root / "Norvale";
        fs::create_directories(recordings / "Sessions");
        setCurrentRecordingsFolder(recordings);
        settings = std::make_unique<AppSettings>(defaults);
        media.manifest.source.contentPixelSize = {1280, 720};
        script = std::make_shared<test::ExportScript>();
        ExportModel::Services services;
        // Each runner made here shares the one script, so the test can send progress, end the run
        // and see the stop request without holding the runner itself. The media, edits, options
        // and path are ignored.
        services.makeExporter = [this](const SessionMedia&, const EditDecisionList&, const ExportOptions&,
                                       const fs::path&) -> std::unique_ptr<ExportRunner> {
            return std::make_unique<test::ScriptedExportRunner>(script);
        };
        services.workRoot = root / "work";
        // The answer is fixed, so what the model does with it can't depend on which window the
        // window manager has made active.
        services.isApplicationActive = [] { return true; };
        model = std::make_unique<ExportModel>(media, EditDecisionList(platform::MediaTime(10, 1)), *settings,
                                              QStringLiteral("Weekly sync"), [](fs::path) -> QCoro::Task<> { co_return; },
                                              services);

        behind.setWindowTitle(QStringLiteral("Editor stand-in"));
        behind.resize(700, 500);
        behind.move(200, 150);
        behind.show();
        // The sheet is opened over this window, so it must be on screen first. If the wait fails,
        // the test body is skipped but TearDown still runs; sheet is null then, and deleting null
        // does nothing.
        ASSERT_TRUE(pumpUntil([&] { return behind.windowHandle() && behind.windowHandle()->isExposed(); }));
        sheet = new QDialog(&behind);
        // Modality is set while the dialog is still hidden, because changing it on a visible
        // window has no effect until the window is hidden and shown again.
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setFixedWidth(420);
        new QVBoxLayout(sheet);
        sheet->layout()->setContentsMargins(0, 0, 0, 0);
        // The sheet is the context object, so the connection ends with it and a later phase change
        // can't reach showPhase with a deleted sheet.
        QObject::connect(model.get(), &ExportModel::phaseChanged, sheet, [this] { showPhase(); });
    }
    void TearDown() override {
        // Deleting the sheet takes it off the child list of behind, so it isn't destroyed a second
        // time with its parent. The current view goes with it, while the model it was built on
        // still exists.
        delete sheet;
        resetCurrentRecordingsFolderForTesting();
    }

    // The sheet's part: the view for the phase; the options stand for themselves as nothing.
    void showPhase() {
        const Phase& phase = model->phase();
        // Further progress updates the existing view instead of building another. The progress
        // test relies on this: it keeps the pointer to the bar from before the report of 0.254
        // until after the one of 1.0.
        if (phase.kind == Phase::Kind::exporting && progress) {
            progress->setProgress(phase.fraction, phase.stage);
            return;
        }
        // While exporting, progress and current point to the same view, so both are cleared
        // together. A non-null progress therefore means that the exporting view exists, which
        // startRun waits for.
        delete current;
        current = nullptr;
        progress = nullptr;
        // Closing through accept() sets the dialog's result to Accepted, which the finished test
        // checks after Return.
        auto dismiss = [this] { sheet->accept(); };
        switch (phase.kind) {
        // The sheet stays open and empty here. That lets the Escape test tell a cancelled run from
        // a closed sheet.
        case Phase::Kind::configuring: return;
        case Phase::Kind::exporting: current = progress = new ExportProgressView(*model, phase.fraction, phase.stage); break;
        case Phase::Kind::finished: current = new ExportFinishedView(*model, phase.url, *workspace, dismiss); break;
        case Phase::Kind::failed: current = new ExportFailedView(*model, phase.message, dismiss); break;
        }
        // Adding the view to the layout makes it a child of the sheet, which owns it from here on.
        sheet->layout()->addWidget(current);
        sheet->show();
        // The width is fixed at 420, so this fits the height to the new view.
        sheet->adjustSize();
        pumpUntil([&] { return sheet->windowHandle() && sheet->windowHandle()->isExposed(); });
        sheet->activateWindow();
        // Typed keys need the sheet to be the active window. The result isn't checked, so if
        // activation fails the test goes on and fails at the key or click that depends on it.
        pumpUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(10));
        // The window manager answers the new size; clicks are aimed once the sheet stays put.
        QRect last;
        int steady = 0;
        pumpUntil([&] {
            const QRect now(sheet->mapToGlobal(QPoint(0, 0)), sheet->size());
            // The first look differs from the empty rectangle and leaves the count at 0. Twenty
            // equal looks in a row must follow, so the earliest end is the 21st look, and a move
            // or resize in between starts the count again.
            steady = now == last ? steady + 1 : 0;
            last = now;
            return steady >= 20;
        }, std::chrono::seconds(10));
    }
    // Sends one progress report through the script and returns once the model's phase equals it,
    // fraction and stage alike. A failed assertion here leaves this helper but not the test that
    // called it.
    void report(double fraction, ExportProgress::Stage stage) {
        script->progress(ExportProgress{fraction, stage});
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == Phase::exporting(fraction, stage); }));
        // Lets pending paint events run, so the view can draw the new value before a screenshot is
        // taken.
        QApplication::processEvents();
    }
    void startRun() {
        model->start();
        // Both are needed before a test can go on: end is what it resumes with the run's result,
        // and progress is the view that showPhase builds for the exporting phase.
        ASSERT_TRUE(pumpUntil([&] { return script->end.has_value() && progress; }));
    }

    QTemporaryDir dir;
    fs::path root;
    fs::path recordings;
    platform::UserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    SessionMedia media;
    std::shared_ptr<test::ExportScript> script;
    // Declared after the settings and the script it is built with, so it is destroyed before them.
    std::unique_ptr<ExportModel> model;
    std::unique_ptr<platform::Workspace> workspace = platform::makeSystemWorkspace();
    QWidget behind;
    QDialog* sheet = nullptr;
    // Owned by the sheet once it is in the layout; null while configuring.
    QWidget* current = nullptr;
    ExportProgressView* progress = nullptr;
};

// Columns inside the bar's frame that differ from the empty track's colour, along its middle row.
int filledColumns(QProgressBar* bar, QRgb emptyTrack) {
    const QPoint origin = bar->mapToGlobal(QPoint(0, 0));
    const QImage shot = grabScreen(origin.x(), origin.y(), bar->width(), bar->height());
    int filled = 0;
    // Two columns at either side are left out as the frame, so a full bar counts at most its width
    // minus 4. A difference of up to 24 still passes as the empty track.
    for (int x = 2; x < shot.width() - 2; ++x)
        if (!near(shot.pixel(x, shot.height() / 2), emptyTrack, 24)) ++filled;
    return filled;
}
QRgb emptyTrackColour(QProgressBar* bar) {
    // Samples at nine tenths of the width, which is empty track only while the fill ends before
    // that point. The caller therefore takes the colour at 0.254 and uses the same value again for
    // the full bar.
    const QPoint p = bar->mapToGlobal(QPoint(bar->width() * 9 / 10, bar->height() / 2));
    return grabScreen(p.x(), p.y(), 1, 1).pixel(0, 0);
}

}  // namespace

TEST_F(ExportStatusViewsTest, ProgressShowsTheFractionAndEscapeCancelsTheRun) {
    startRun();
    EXPECT_EQ(progress->headline(), QStringLiteral("Exporting “Weekly sync.mp4”"));
    report(0.254, ExportProgress::Stage::video);
    EXPECT_EQ(progress->percentText(), QStringLiteral("25%"));
    EXPECT_EQ(progress->stageText(), QStringLiteral("Exporting the video"));
    // A quarter of the track as drawn filled, to two pixels: measured at 0.254, then full.
    QProgressBar* bar = progress->bar();
    QRgb empty = 0;
    int filled = 0;
    // A grab may come before the bar is painted, so the colour and the count are taken again
    // together until the count is plausible: more than 10 columns and less than half the bar.
    pumpUntil([&] {
        empty = emptyTrackColour(bar);
        filled = filledColumns(bar, empty);
        return filled > 10 && filled < bar->width() / 2;
    }, std::chrono::seconds(20));
    report(1.0, ExportProgress::Stage::video);
    int track = 0;
    pumpUntil([&] { return (track = filledColumns(bar, empty)) > bar->width() * 3 / 4; }, std::chrono::seconds(20));
    // The quarter is compared with the full bar as measured, not with the widget's width, so
    // margins drawn by the style don't matter. With a track of 360 columns, 0.254 gives 91.44, and
    // counts from 90 to 93 pass.
    EXPECT_NEAR(filled, 0.254 * track, 2) << "track " << track;
    report(1.0, ExportProgress::Stage::finishing);
    EXPECT_EQ(progress->percentText(), QStringLiteral("100%"));

    key(QStringLiteral("Escape"));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind == Phase::Kind::configuring; }, std::chrono::seconds(30)));
    EXPECT_TRUE(script->stop.stop_requested()) << "the run was never told to stop";
    // QDialog rejects itself on Escape by default, so a sheet that is still visible shows that the
    // key wasn't left to the dialog.
    EXPECT_TRUE(sheet->isVisible()) << "Escape closed the sheet instead of only cancelling";
}

TEST_F(ExportStatusViewsTest, FinishedCopiesRevealsAndClosesOnReturn) {
    ASSERT_TRUE(kBusReady);
    QDBusConnection service =
        QDBusConnection::connectToBus(processSessionBus().address(), QStringLiteral("fake-file-manager"));
    norvale::testing::FakeFileManager fileManager;
    // The object is registered before the service name, so a caller that finds the name also finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    startRun();
    const fs::path movie = recordings / "Weekly sync.mp4";
    // The temporary stream is closed at the end of this statement, so the movie is complete on
    // disk before the run reports it.
    std::ofstream(movie) << "movie";
    script->end->resume(ExportRunner::Result(movie));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind == Phase::Kind::finished; }));
    auto* finished = qobject_cast<ExportFinishedView*>(current);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->shownName(), QStringLiteral("Weekly sync.mp4"));

    click(finished->copyButton());
    ASSERT_TRUE(pumpUntil([&] { return finished->didCopy(); }, std::chrono::seconds(20)));
    EXPECT_EQ(finished->copyButton()->text(), QStringLiteral("Copied"));
    // Another X client reads the clipboard while this one serves it.
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {"-o", "-selection", "clipboard", "-t", "text/uri-list"});
    // This process owns the clipboard and has to answer xclip's request, so the event loop must
    // keep running until xclip ends. A blocking wait would hold up the answer that xclip is
    // waiting for.
    ASSERT_TRUE(pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(20)));
    // Fully encoded, the space in the name becomes %20. The list from the clipboard ends its line
    // with a break, which the trimming below removes.
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(movie.string())).toString(QUrl::FullyEncoded);
    EXPECT_EQ(QString::fromUtf8(xclip.readAllStandardOutput()).trimmed(), uri);

    click(finished->showButton());
    ASSERT_TRUE(pumpUntil([&] { return !fileManager.shown.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(fileManager.shown.front(), QStringList{uri});

    // Each clean-up's note.
    struct Note {
        ExportModel::SessionCleanup cleanup;
        QString text;
    };
    const Note notes[] = {
        {ExportModel::SessionCleanup::deleted, QStringLiteral("The original recording was deleted, as set in Settings.")},
        {ExportModel::SessionCleanup::deletionFailed,
         QStringLiteral("The original recording couldn’t be deleted. You can delete it in File Manager.")},
        {ExportModel::SessionCleanup::kept, QString()},
    };
    // The same view is asked after each change, so the note must follow the model while the view
    // is open. The last case also shows that the note of a failed deletion is cleared again.
    for (const Note& n : notes) {
        model->setSessionCleanup(n.cleanup);
        EXPECT_EQ(finished->cleanupNote(), n.text);
    }

    // Activated again because Return goes to the focused window, and the steps since the sheet was
    // shown may have moved the focus.
    sheet->activateWindow();
    pumpUntil([&] { return QApplication::activeWindow() == sheet; }, std::chrono::seconds(10));
    key(QStringLiteral("Return"));
    EXPECT_TRUE(pumpUntil([&] { return !sheet->isVisible(); }, std::chrono::seconds(20)));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
}

TEST_F(ExportStatusViewsTest, FailedMessageCopiesFromTheKeyboardAndTryAgainRefreshesThePlannedName) {
    startRun();
    script->end->resume(ExportRunner::Result(platform::unexpected(ExportFailure::of(RenderError::diskFull()))));
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind == Phase::Kind::failed; }));
    auto* failed = qobject_cast<ExportFailedView*>(current);
    ASSERT_TRUE(failed);
    const QString message = description(RenderError::diskFull());
    EXPECT_EQ(failed->messageLabel()->text(), message);

    // Focus the message from the keyboard, select all and copy.
    failed->messageLabel()->setFocus(Qt::TabFocusReason);
    // Emptied first, so a match below can only come from the text copied by the keys that follow.
    QApplication::clipboard()->clear();
    key(QStringLiteral("ctrl+a"));
    key(QStringLiteral("ctrl+c"));
    EXPECT_TRUE(pumpUntil([&] { return QApplication::clipboard()->text() == message; }, std::chrono::seconds(20)))
        << QApplication::clipboard()->text().toStdString();

    // The typed name has been taken meanwhile.
    std::ofstream(recordings / "Weekly sync.mp4") << "x";
    // Counting starts just before the click, so the one change expected below belongs to "Try
    // again".
    int plannedChanges = 0;
    QObject::connect(model.get(), &ExportModel::plannedNameChanged, [&] { ++plannedChanges; });
    click(failed->tryAgainButton());
    ASSERT_TRUE(pumpUntil([&] { return model->phase().kind == Phase::Kind::configuring; }, std::chrono::seconds(20)));
    EXPECT_EQ(model->fileName(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(model->plannedName(), QStringLiteral("Weekly sync 2.mp4"));
    EXPECT_EQ(plannedChanges, 1);
}


TEST(LineLimitedLabelTest, ALongNameStopsAtItsLineLimitWithAnEllipsis) {
    // 47 characters six times and 7 more make 289, far more than three lines of 200 pixels can
    // hold.
    const QString name = QStringLiteral("A very long recording name that goes on and on ").repeated(6) + QStringLiteral("End.mp4");
    for (int limit : {2, 3}) {
        SCOPED_TRACE(limit);
        LineLimitedLabel label(limit);
        label.setText(name);
        // The label gets the height it asks for at this width, so the lines are cut by the limit
        // and not by a lack of room.
        label.resize(200, label.heightForWidth(200));
        const QStringList lines = label.shownLines();
        ASSERT_EQ(lines.size(), limit);
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
        EXPECT_EQ(label.heightForWidth(200), limit * label.fontMetrics().lineSpacing());
        for (const QString& line : lines) EXPECT_LE(label.fontMetrics().horizontalAdvance(line), 200);
        // A short name is shown whole on one line.
        label.setText(QStringLiteral("Talk.mp4"));
        // The label is the one that held the long name, so this also shows that the earlier lines
        // and their ellipsis are gone.
        EXPECT_EQ(label.shownLines(), QStringList{QStringLiteral("Talk.mp4")});
    }
}
