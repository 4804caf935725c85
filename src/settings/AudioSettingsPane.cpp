/*
 * Builds the audio tab and keeps its controls in step with AppSettings and the device list. A
 * user's change goes from the control's signal into a settings setter; notifications from the
 * settings or the device list run update(), which reads the state afresh and refills the controls.
 * Since update() writes to the same controls that report changes, it silences those that would
 * otherwise signal back.
 */
#include "settings/AudioSettingsPane.h"

#include "audio/DeviceList.h"
#include "session/Formatters.h"
#include "settings/DeviceChoicePicker.h"
#include "settings/RecordingSettingsPane.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsShell.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace norvale {

// Builds three sections from top to bottom, then connects signals, registers the observer and
// finally calls update(). That order matters: update() uses the widgets without null checks, so
// all of them must exist before anything can trigger it. The settings and device list are held by
// reference and have to outlive the pane.
AudioSettingsPane::AudioSettingsPane(AppSettings& settings, DeviceList& devices, SettingsShell& shell, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_devices(devices) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    auto* first = new SettingsSection({}, this);
    m_microphone = new DeviceChoicePicker({tr("System default"), tr("Disconnected microphone")}, first);
    m_microphone->setObjectName(QStringLiteral("microphone"));
    m_microphone->setAccessibleName(tr("Microphone"));
    first->addRow(tr("Microphone"), m_microphone);
    // The shell may return no access row, in which case the section gets none.
    if (QWidget* access = shell.makeAccessRow(SettingsShell::Access::microphone, first)) first->addWideRow(access);
    column->addWidget(first);

    auto* second = new SettingsSection({}, this);
    m_isolation = new QCheckBox(tr("Voice isolation"));
    m_isolation->setObjectName(QStringLiteral("voiceIsolation"));
    second->addWideRow(makeToggleRow(m_isolation, tr("Removes background noise so your voice comes through clearly."), second));
    // The slider and its percentage share one container, so update() can enable or disable them
    // together.
    m_strengthRow = new QWidget(second);
    auto* strengthLayout = new QHBoxLayout(m_strengthRow);
    strengthLayout->setContentsMargins(0, 0, 0, 0);
    m_strength = new QSlider(Qt::Horizontal, m_strengthRow);
    m_strength->setObjectName(QStringLiteral("strength"));
    // The slider counts whole steps while the setting is a fraction: position 0 is strength 0 and
    // kStrengthSteps is strength 1.
    m_strength->setRange(0, kStrengthSteps);
    m_strength->setAccessibleName(tr("Strength"));
    strengthLayout->addWidget(m_strength, 1, Qt::AlignVCenter);
    m_strengthText = new QLabel(m_strengthRow);
    m_strengthText->setObjectName(QStringLiteral("strengthText"));
    m_strengthText->setMinimumWidth(36);
    m_strengthText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_strengthText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    makeSecondary(m_strengthText);
    strengthLayout->addWidget(m_strengthText, 0, Qt::AlignVCenter);
    auto* strengthLabel = new QLabel(tr("Strength"), second);
    // The labels are kept as members because update() dims them along with their controls.
    m_strengthLabel = strengthLabel;
    second->addRow(strengthLabel, m_strengthRow);
    m_model = new QComboBox(second);
    m_model->setObjectName(QStringLiteral("model"));
    // The enumerator's number is stored as item data, so the handler below reads the model from
    // the item and doesn't depend on its position in the list.
    m_model->addItem(tr("HQ Voice"), int(VoiceIsolationModel::highQualityVoice));
    m_model->addItem(tr("Voice (lower latency)"), int(VoiceIsolationModel::voice));
    m_model->setAccessibleName(tr("Model"));
    auto* modelLabel = new QLabel(tr("Model"), second);
    m_modelLabel = modelLabel;
    second->addRow(modelLabel, m_model);
    column->addWidget(second);

    auto* third = new SettingsSection({}, this);
    m_systemAudio = new QCheckBox(tr("Record system audio"));
    m_systemAudio->setObjectName(QStringLiteral("systemAudio"));
    third->addWideRow(makeToggleRow(
        m_systemAudio,
        tr("Sound from your apps, such as a video you play. You can also turn it on or off before each recording."), third));
    column->addWidget(third);
    column->addStretch();

    connect(m_microphone, &DeviceChoicePicker::chosen, this,
            [this](const DeviceChoice& choice) { setMicrophoneChoice(m_settings, choice); });
    connect(m_isolation, &QCheckBox::toggled, this, [this](bool on) { m_settings.setVoiceIsolationEnabled(on); });
    // The cast makes this a floating-point division, keeping the fractions between 0 and 1.
    connect(m_strength, &QSlider::valueChanged, this,
            [this](int value) { m_settings.setVoiceIsolationStrength(double(value) / kStrengthSteps); });
    // QComboBox emits activated only for a user's choice, so selecting the stored model from code
    // doesn't come back here.
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        m_settings.setVoiceIsolationModel(VoiceIsolationModel(m_model->itemData(index).toInt()));
    });
    connect(m_systemAudio, &QCheckBox::toggled, this, [this](bool on) { m_settings.setSystemAudioEnabled(on); });
    connect(&m_devices, &DeviceList::microphonesChanged, this, &AudioSettingsPane::update);
    // The picker is rebuilt from both the list and the loaded flag, so a change in either needs a
    // refresh.
    connect(&m_devices, &DeviceList::isLoadedChanged, this, &AudioSettingsPane::update);
    // The key is ignored: whichever setting changed, the whole pane is refreshed. The callback
    // captures `this`, so the registration must not outlive the pane.
    m_observer = m_settings.addObserver([this](AppSettings::Key) { update(); });
    // Nothing has notified yet, so the first fill is done by hand.
    update();
}

// Qt drops the signal connections by itself when the pane is destroyed, but the settings observer
// is no Qt connection and would be left calling a dead object.
AudioSettingsPane::~AudioSettingsPane() { m_settings.removeObserver(m_observer); }

// Safe to repeat at any time, since it takes its state from the settings and device list and keeps
// none of its own.
void AudioSettingsPane::update() {
    std::vector<std::pair<QString, QString>> listed;
    for (const AudioInputDevice& device : m_devices.microphones()) listed.emplace_back(device.id, device.name);
    const auto& stored = m_settings.microphoneDeviceID();
    // Without a stored device ID the picker is given nullopt, which keeps "nothing stored" apart
    // from an ID that isn't in the list.
    m_microphone->rebuild(listed, stored ? std::optional<QString>(QString::fromStdString(*stored)) : std::nullopt,
                          m_devices.isLoaded(), microphoneChoice(m_settings));

    const bool isolation = m_settings.voiceIsolationEnabled();
    {
        // setChecked emits toggled when the state changes, even from code; unblocked, it would
        // write the value just read back into the settings.
        const QSignalBlocker block(m_isolation);
        m_isolation->setChecked(isolation);
    }
    const double strength = m_settings.voiceIsolationStrength();
    // Compared in whole steps, so a stored strength that rounds to the current position leaves the
    // slider alone, for example while it is being dragged. lround has no useful result for NaN or
    // infinity, so those skip the move.
    if (std::isfinite(strength) && std::lround(strength * kStrengthSteps) != m_strength->value()) {
        const QSignalBlocker block(m_strength);
        // Clamped before scaling: a stored 1.4 puts the slider at its top step.
        m_strength->setValue(int(std::lround(std::clamp(strength, 0.0, 1.0) * kStrengthSteps)));
    }
    m_strengthText->setText(formatPercent(float(std::isfinite(strength) ? strength : 0.0)));
    selectData(m_model, int(m_settings.voiceIsolationModel()));
    // With isolation off, strength and model are only disabled; their stored values stay and show
    // again as they were.
    m_strengthLabel->setEnabled(isolation);
    m_strengthRow->setEnabled(isolation);
    m_modelLabel->setEnabled(isolation);
    m_model->setEnabled(isolation);
    {
        const QSignalBlocker block(m_systemAudio);
        m_systemAudio->setChecked(m_settings.systemAudioEnabled());
    }
}

}  // namespace norvale
