/*
 * Builds the Recording tab and reloads its controls whenever a setting or the launcher's presence
 * changes. Picker and check box handlers write to the settings, whose observer calls update, and
 * update sets the widgets with their signals blocked so that the round trip ends there. The two
 * shortcut recorders stand apart: they work on the shortcuts object they are given, and update
 * leaves them alone. The selection helper defined here also serves the Export pane.
 */
#include "settings/RecordingSettingsPane.h"

#include "platform/desktop/ShortcutRecorder.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace norvale {

namespace {
// The names the application shell declares its two shortcuts under.
const std::string kToggleRecording = "toggleRecording";
const std::string kTogglePause = "togglePause";
}  // namespace

// findData gives -1 for a value no entry holds, and setCurrentIndex(-1) clears the selection. With
// entries 60 and 30, a value of 30 selects index 1, while 45 leaves the picker blank. Signals are
// blocked so listeners do not take this for a new pick.
void selectData(QComboBox* picker, const QVariant& value) {
    const QSignalBlocker block(picker);
    picker->setCurrentIndex(picker->findData(value));
}

RecordingSettingsPane::RecordingSettingsPane(AppSettings& settings, SettingsShell& shell,
                                             platform::GlobalShortcuts& shortcuts, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_shell(shell) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    auto* first = new SettingsSection({}, this);
    m_frameRate = new QComboBox(first);
    m_frameRate->setObjectName(QStringLiteral("frameRate"));
    m_frameRate->addItem(tr("60 fps"), 60);
    m_frameRate->addItem(tr("30 fps"), 30);
    m_frameRate->setAccessibleName(tr("Frame rate"));
    first->addRow(tr("Frame rate"), m_frameRate);
    m_cursor = new QCheckBox(tr("Show mouse pointer"));
    m_cursor->setObjectName(QStringLiteral("showsCursor"));
    first->addWideRow(makeToggleRow(m_cursor, {}, first));
    m_clicks = new QCheckBox(tr("Show mouse clicks"));
    m_clicks->setObjectName(QStringLiteral("showsClicks"));
    first->addWideRow(makeToggleRow(m_clicks, {}, first));
    m_countdown = new QComboBox(first);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    // The data is the number of seconds, so "None" is stored as 0 and needs no special case in the
    // handler or in update.
    m_countdown->addItem(tr("None"), 0);
    m_countdown->addItem(tr("3 seconds"), 3);
    m_countdown->addItem(tr("5 seconds"), 5);
    m_countdown->setAccessibleName(tr("Countdown"));
    first->addRow(tr("Countdown"), m_countdown);
    column->addWidget(first);

    m_second = new SettingsSection({}, this);
    m_outline = new QCheckBox(tr("Show recording outline"));
    m_outline->setObjectName(QStringLiteral("showsRecordingOutline"));
    m_second->addWideRow(makeToggleRow(
        m_outline, tr("A thin frame around the window or region you’re recording. It isn’t in the recording."), m_second));
    m_secondaryDisplay = new QCheckBox(tr("Show controls on another display"));
    m_secondaryDisplay->setObjectName(QStringLiteral("prefersSecondaryDisplayForControls"));
    m_second->addWideRow(makeToggleRow(
        m_secondaryDisplay, tr("When you have more than one display, the controls stay off the one you’re recording."),
        m_second));
    // The recorder is tied to its shortcut by name. The name has to match the one the shortcut is
    // declared under, or the recorder would refer to a different entry.
    m_recordingShortcut = new platform::ShortcutRecorder(shortcuts, kToggleRecording, m_second);
    m_recordingShortcut->setObjectName(QStringLiteral("toggleRecordingRecorder"));
    m_recordingShortcut->setAccessibleName(tr("Start or stop recording"));
    m_second->addRow(tr("Start or stop recording"), m_recordingShortcut);
    m_pauseShortcut = new platform::ShortcutRecorder(shortcuts, kTogglePause, m_second);
    m_pauseShortcut->setObjectName(QStringLiteral("togglePauseRecorder"));
    m_pauseShortcut->setAccessibleName(tr("Pause or resume recording"));
    m_second->addRow(tr("Pause or resume recording"), m_pauseShortcut);
    auto* addToLauncher = new QPushButton(tr("Add to Launcher"), m_second);
    addToLauncher->setObjectName(QStringLiteral("addToLauncher"));
    // The index is kept because this row comes and goes with the launcher; update applies its
    // visibility, including the first time.
    m_launcherRow = m_second->addRow(
        makeTwoLineLabel(tr("Launcher"), tr("Start, stop and pause recordings from the launcher."), m_second), addToLauncher);
    column->addWidget(m_second);
    column->addStretch();

    // Picks arrive through activated, which setCurrentIndex does not emit, so a reload by update
    // never reaches these handlers.
    connect(m_frameRate, &QComboBox::activated, this,
            [this](int index) { m_settings.setCaptureFrameRate(m_frameRate->itemData(index).toInt()); });
    connect(m_countdown, &QComboBox::activated, this,
            [this](int index) { m_settings.setCountdownSeconds(m_countdown->itemData(index).toInt()); });
    // The check boxes use toggled, which setChecked does emit on a change; the helper in update
    // suppresses it.
    connect(m_cursor, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowsCursor(on); });
    connect(m_clicks, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowsClicks(on); });
    connect(m_outline, &QCheckBox::toggled, this, [this](bool on) { m_settings.setShowsRecordingOutline(on); });
    connect(m_secondaryDisplay, &QCheckBox::toggled, this,
            [this](bool on) { m_settings.setPrefersSecondaryDisplayForControls(on); });
    connect(addToLauncher, &QPushButton::clicked, this, [this] { m_shell.openLauncherStorePage(); });
    // Installing or removing the launcher is not a setting, so it needs its own route to update.
    connect(&m_shell, &SettingsShell::launcherChanged, this, &RecordingSettingsPane::update);
    // Any key reloads all controls. The call is cheap to repeat, since setting a widget to the
    // value it already has changes nothing.
    m_observer = m_settings.addObserver([this](AppSettings::Key) { update(); });
    update();
}

// The callback holds this, and the settings live longer than the pane, so it has to be
// unregistered here.
RecordingSettingsPane::~RecordingSettingsPane() { m_settings.removeObserver(m_observer); }

// Answers from the shell's state, the same source update uses for the row, and not from the
// widget's visibility.
bool RecordingSettingsPane::isLauncherRowShown() const { return m_shell.isLauncherInstalled(); }

void RecordingSettingsPane::update() {
    // The entries hold int data, so the setting is converted to int before the lookup.
    selectData(m_frameRate, int(m_settings.captureFrameRate()));
    selectData(m_countdown, int(m_settings.countdownSeconds()));
    // Sets a box without emitting toggled; otherwise loading a value would write it back to the
    // settings while they are still notifying.
    auto set = [](QCheckBox* box, bool on) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    };
    set(m_cursor, m_settings.showsCursor());
    set(m_clicks, m_settings.showsClicks());
    set(m_outline, m_settings.showsRecordingOutline());
    set(m_secondaryDisplay, m_settings.prefersSecondaryDisplayForControls());
    m_second->setRowVisible(m_launcherRow, m_shell.isLauncherInstalled());
}

}  // namespace norvale
