// The editor window's words and records, as tables: the key record made from Qt's key events,
// the transport bar's speed texts and export estimate, and the window's title for a session
// without a readable manifest, with a title of its own, and without one; the transport bar's notice
// of earlier edits that could not be read.

#include "editor_ui/EditorKeys.h"
#include "editor_ui/EditorView.h"
#include "editor_ui/EditorWindow.h"
#include "editor_ui/TransportBar.h"
#include "export/ExportModel.h"
#include "library/RecordingSummary.h"
#include "library/RecordingTitles.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Beeper.h"
#include "platform/desktop/Workspace.h"
#include "session/AppSettings.h"
#include "support/EventLoop.h"
#include "support/TakeMaker.h"

#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>

using namespace norvale;
using namespace norvale::testing;
namespace fs = std::filesystem;
using Key = EditorKeyCommand::Key;
using Special = Key::Special;

TEST(EditorKeysTest, RecordsFromQtKeyEvents) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;   // what Qt puts in text(): a control character under Ctrl
        bool repeat;
        // In order: the characters, the special key, then the flags for Ctrl, Shift, Alt, Meta and
        // auto-repeat.
        Key expected;
    };
    // Ctrl+E carries U+0005 as its text, so the e has to come from the key code. Backspace and
    // Escape also carry control characters, yet their records keep the characters empty and name
    // only the special key.
    const Case cases[] = {
        {"space", Qt::Key_Space, Qt::NoModifier, " ", false, {" ", {}, false, false, false, false, false}},
        {"Ctrl+E reads e, not the control character", Qt::Key_E, Qt::ControlModifier, QString(QChar(0x05)), false,
         {"e", {}, true, false, false, false, false}},
        {"Shift+J reads j", Qt::Key_J, Qt::ShiftModifier, "J", false, {"j", {}, false, true, false, false, false}},
        {"held Left", Qt::Key_Left, Qt::NoModifier, "", true, {"", Special::leftArrow, false, false, false, false, true}},
        {"Shift+Right", Qt::Key_Right, Qt::ShiftModifier, "", false, {"", Special::rightArrow, false, true, false, false, false}},
        {"Backspace is Delete", Qt::Key_Backspace, Qt::NoModifier, "\b", false, {"", Special::delete_, false, false, false, false, false}},
        {"Delete is Forward Delete", Qt::Key_Delete, Qt::NoModifier, "", false,
         {"", Special::forwardDelete, false, false, false, false, false}},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", false, {"", Special::escape, false, false, false, false, false}},
        {"Alt is option", Qt::Key_I, Qt::AltModifier, "i", false, {"i", {}, false, false, true, false, false}},
        {"Meta is control", Qt::Key_O, Qt::MetaModifier, "o", false, {"o", {}, false, false, false, true, false}},
        {"a function key has no characters", Qt::Key_F5, Qt::NoModifier, "", false, {"", {}, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text, c.repeat);
        EXPECT_EQ(editorKey(event), c.expected);
    }
    // The records become the commands they name.
    EXPECT_EQ(EditorKeyCommand::fromKey(editorKey(QKeyEvent(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier, "\x05"))),
              EditorKeyCommand::of(EditorKeyCommand::Kind::exportMovie));
    // The last argument marks an auto-repeat: a held space yields no command, so holding the key
    // does not issue it again and again.
    EXPECT_FALSE(EditorKeyCommand::fromKey(editorKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true))));
}

TEST(TransportBarTest, SpeedTexts) {
    struct Case {
        float rate;
        QString text;
        QString spoken;
    };
    // Stopped and normal forward play both give empty texts, but -1 does not, since its direction
    // differs. The shown text uses the minus sign U+2212 rather than a hyphen; the spoken one puts
    // the direction in words and reads the magnitude.
    const Case cases[] = {
        {0, "", ""},
        {1, "", ""},
        {2, "2×", "Playing at 2 times speed"},
        {4, "4×", "Playing at 4 times speed"},
        {-1, QString(QChar(0x2212)) + "1×", "Playing backwards at 1 times speed"},
        {-4, QString(QChar(0x2212)) + "4×", "Playing backwards at 4 times speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(TransportBar::speedText(c.rate), c.text);
        EXPECT_EQ(TransportBar::speedAccessibleText(c.rate), c.spoken);
    }
}

// The bar's estimate is the export's own for the choices in the settings: each choice reaches
// its own argument (the export's tests hold the bit-rate table itself).
TEST(TransportBarTest, EstimatesWithTheExportsChoices) {
    struct Case {
        const char* name;
        int64_t frameRate;
        ExportQuality quality;
        ExportCodec codec;
    };
    // The last two rows differ only in quality, and the first differs from the third in frame rate
    // and codec.
    const Case cases[] = {
        {"60 fps, high, H.264", 60, ExportQuality::high, ExportCodec::h264},
        {"30 fps, standard, HEVC", 30, ExportQuality::standard, ExportCodec::hevc},
        {"30 fps, high, HEVC", 30, ExportQuality::high, ExportCodec::hevc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults defaults;
        AppSettings settings(defaults);
        // All three choices are set for each row, so no row leans on a default or on the row
        // before it.
        settings.setExportFrameRate(c.frameRate);
        settings.setExportQuality(c.quality);
        settings.setExportCodec(c.codec);
        // The 60 here is the length in seconds; the frame rate reaches the bar's estimate only
        // through the settings.
        EXPECT_EQ(TransportBar::estimatedBytes(60, settings),
                  ExportModel::estimatedBytes(60, static_cast<int>(c.frameRate), c.quality, c.codec));
    }
    // A minute at 60 fps, high, H.264, as the export's table has it.
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    settings.setExportFrameRate(60);
    settings.setExportQuality(ExportQuality::high);
    settings.setExportCodec(ExportCodec::h264);
    // A literal, because the loop above only compares two functions and would still pass if both
    // moved together. 91,200,000 bytes over 60 seconds are 1,520,000 bytes a second, or 12.16
    // Mbit/s.
    EXPECT_EQ(TransportBar::estimatedBytes(60, settings), 91'200'000);
}

// One take is made and then copied for each case with only the manifest's title changed, so source
// and creation date are the same everywhere and the expected titles can be built from a single
// manifest.
TEST(EditorWindowTitleTest, TitleAndSubtitleFollowTheManifest) {
    TakeSpec spec;
    spec.frameCount = 10;
    spec.camera = false;
    spec.microphone = false;
    spec.systemAudio = false;
    // makeTake can come back empty, and the copies below dereference the take, so the test stops
    // here if it did.
    const std::unique_ptr<MadeTake> take = makeTake(spec);
    ASSERT_TRUE(take);
    QTemporaryDir dir;
    // The controllers get raw pointers to these four objects, so they are declared first and
    // outlive every controller opened below.
    platform::UserDefaults defaults;
    AppSettings settings(defaults);
    platform::FakeBeeper beeper;
    platform::FakeWorkspace workspace;
    // Returns once the model has left its loading phase, whether that ended well or not, so the
    // checks read settled texts. If the wait fails, the test is marked failed but the controller
    // is still returned.
    const auto open = [&](const SessionFolder& folder) {
        EditorWindowServices s;
        s.settings = &settings;
        s.defaults = &defaults;
        s.beeper = &beeper;
        s.workspace = &workspace;
        auto controller = std::make_unique<EditorWindowController>(folder, std::move(s));
        // Loading runs to its end before the controller goes.
        EXPECT_TRUE(pumpUntil([&] { return controller->model().phase().kind != EditorModel::Phase::Kind::loading; }));
        return controller;
    };
    // Makes an independent session folder and rewrites the manifest there, leaving the original
    // take untouched. Each name may be used only once, since a recursive copy without an overwrite
    // option fails on files that already exist. The manifest is dereferenced unchecked, so the
    // take must have a readable one.
    const auto copy = [&](const std::string& name, std::optional<std::string> title) {
        const SessionFolder folder{fs::path(dir.path().toStdString()) / name};
        fs::copy(take->folder().url, folder.url, fs::copy_options::recursive);
        SessionManifest manifest = *SessionManifest::read(folder);
        manifest.title = std::move(title);
        EXPECT_TRUE(manifest.write(folder));
        return folder;
    };
    const SessionManifest manifest = *SessionManifest::read(take->folder());
    // Source and date come from the library's own formatting under the current date format, so the
    // expected titles spell out no particular locale.
    const QString source = sourceDescription(manifest.source);
    const QString date = formatRecordingDate(manifest.createdAt, "yMMMdjm", RecordingDateFormat::current());

    struct Case {
        const char* name;
        SessionFolder folder;
        QString title;
    };
    // The folder exists but holds no manifest, so the title can only fall back on the folder's
    // name.
    const SessionFolder unreadable{fs::path(dir.path().toStdString()) / "Unreadable"};
    fs::create_directories(unreadable.url);
    // Outer blanks are trimmed and the line break becomes a space: "  Weekly\nsync " reads "Weekly
    // sync". A title of blanks counts as none. The default title is made from the creation date,
    // so only a title of its own has the date in the subtitle.
    const Case cases[] = {
        {"no manifest", unreadable, "Recording — Unreadable"},
        {"a title of its own", copy("Titled", "  Weekly\nsync "), "Weekly sync — " + source + " · " + date},
        {"a title of blanks", copy("Blank", "   "), defaultTitle(manifest.createdAt, RecordingDateFormat::current()) + " — " + source},
        {"no title", copy("Untitled", std::nullopt), defaultTitle(manifest.createdAt, RecordingDateFormat::current()) + " — " + source},
    };
    {
        SCOPED_TRACE("earlier edits that cannot be read");
        const SessionFolder damaged = copy("Damaged edits", std::nullopt);
        // The array is never closed, so the JSON cannot be parsed. The temporary stream closes at
        // the end of this statement, which puts the text on disk before the window opens.
        std::ofstream(damaged.editsURL()) << "{\"segments\": [";
        const auto controller = open(damaged);
        const TransportBar* bar = controller->view()->transportBar();
        const QLabel* notice = bar->editsNoticeIndicator();
        // The tooltip check below dereferences the notice, so the test must stop if there is none.
        ASSERT_TRUE(controller->model().editsNotice());
        // isHidden() tells the label's own state; isVisible() would also be false whenever the
        // window itself is not shown.
        EXPECT_FALSE(notice->isHidden());
        EXPECT_EQ(notice->toolTip(), *controller->model().editsNotice());
        EXPECT_EQ(notice->accessibleName(), QStringLiteral("Earlier edits not read"));
        // Edits that could not be read are not a failed save, so the two indicators stay separate.
        EXPECT_TRUE(bar->saveErrorIndicator()->isHidden());
        // The counterpart: a session with no damaged edits keeps the notice hidden.
        const auto plain = open(copy("Plain", std::nullopt));
        EXPECT_TRUE(plain->view()->transportBar()->editsNoticeIndicator()->isHidden());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto controller = open(c.folder);
        EXPECT_EQ(controller->window()->windowTitle(), c.title);
        // Without a manifest, export is refused both by the controller and by its menu item.
        if (!controller->model().manifest()) {
            EXPECT_FALSE(controller->canExport());
            EXPECT_FALSE(controller->exportItem()->isEnabled());
        }
    }

    // A rename while open: the title follows at once, and the subtitle gains the date.
    const auto controller = open(copy("Renamed", std::nullopt));
    // No event loop runs between the rename and the check, so the window title has to change
    // within setTitle itself.
    controller->model().setTitle(QStringLiteral("Standup"));
    EXPECT_EQ(controller->window()->windowTitle(), "Standup — " + source + " · " + date);
}
