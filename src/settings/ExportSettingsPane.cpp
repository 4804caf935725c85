/*
 * Builds the Export tab's controls and keeps them in step with the settings and the folder model.
 * A control's handler writes to one of those two, and the change notification then runs update or
 * updateFolder, which reload the widgets from the source. update covers the export defaults and
 * the size estimate, updateFolder the folder row and its warning. All widgets must exist before
 * either function first runs, because both use them without null checks.
 */
#include "settings/ExportSettingsPane.h"

#include "export/ExportOptions.h"
#include "export/FolderLabel.h"
#include "session/Formatters.h"
#include "settings/ExportFolderModel.h"
#include "settings/RecordingSettingsPane.h"
#include "settings/SettingsSection.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

namespace norvale {

namespace {

constexpr double kSecondsPerMinute = 60;
constexpr double kBitsToBytes = 0.125;

// A label of two lines whose second line the pane changes.
QWidget* labelWithDetail(const QString& title, QLabel** detail, QWidget* parent) {
    // The second line starts empty and is found by its object name "detail", so a caller that
    // wants to rename it must do so after this returns.
    QWidget* box = makeTwoLineLabel(title, {}, parent);
    *detail = box->findChild<QLabel*>(QStringLiteral("detail"));
    return box;
}

}  // namespace

int64_t exportBytesPerMinute(ExportQuality quality, int64_t frameRate, ExportCodec codec) {
    // Clamped before narrowing, so the cast cannot wrap: -5 becomes 0, and anything above INT_MAX
    // becomes INT_MAX.
    const int rate = int(std::clamp<int64_t>(frameRate, 0, INT_MAX));
    // Each rate becomes a double before it is multiplied, which rules out integer overflow. If
    // video and audio together come to 5,160,000 bits per second, a minute is 309,600,000 bits,
    // and the factor 0.125 gives 38,700,000 bytes.
    const double bits = double(ExportOptions::videoBitRate(codec, quality, rate)) * kSecondsPerMinute +
                        double(ExportOptions::kAudioBitRate) * kSecondsPerMinute;
    return std::llround(bits * kBitsToBytes);
}

QString exportSizeEstimate(ExportQuality quality, int64_t frameRate, ExportCodec codec) {
    return QStringLiteral("About %1 per minute").arg(formatByteCount(exportBytesPerMinute(quality, frameRate, codec)));
}

ExportSettingsPane::ExportSettingsPane(AppSettings& settings, ExportFolderModel& folder, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_folder(folder) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    auto* video = new SettingsSection({}, this);
    m_frameRate = new QComboBox(video);
    m_frameRate->setObjectName(QStringLiteral("exportFrameRate"));
    // The number travels as item data: the handler reads it back from the entry and update looks
    // the entry up by it, so the label can be translated freely.
    m_frameRate->addItem(tr("60 fps"), 60);
    m_frameRate->addItem(tr("30 fps"), 30);
    m_frameRate->setAccessibleName(tr("Frame rate"));
    video->addRow(tr("Frame rate"), m_frameRate);
    m_quality = new QComboBox(video);
    m_quality->setObjectName(QStringLiteral("exportQuality"));
    // Enum values are stored as int. The handler casts them back, and update must cast the setting
    // to int as well to find the entry.
    m_quality->addItem(tr("Standard"), int(ExportQuality::standard));
    m_quality->addItem(tr("High"), int(ExportQuality::high));
    m_quality->setAccessibleName(tr("Quality"));
    video->addRow(labelWithDetail(tr("Quality"), &m_estimate, video), m_quality);
    m_estimate->setObjectName(QStringLiteral("estimate"));
    m_format = new QComboBox(video);
    m_format->setObjectName(QStringLiteral("exportCodec"));
    m_format->addItem(tr("H.264"), int(ExportCodec::h264));
    m_format->addItem(tr("HEVC"), int(ExportCodec::hevc));
    m_format->setAccessibleName(tr("Format"));
    video->addRow(labelWithDetail(tr("Format"), &m_formatDetail, video), m_format);
    column->addWidget(video);

    auto* loudness = new SettingsSection({}, this);
    m_normalise = new QCheckBox(tr("Normalise loudness"));
    m_normalise->setObjectName(QStringLiteral("normalisesLoudness"));
    loudness->addWideRow(makeToggleRow(m_normalise, tr("Makes every export about equally loud."), loudness));
    m_target = new QComboBox(loudness);
    m_target->setObjectName(QStringLiteral("loudnessTarget"));
    // The data is a double, as the setting is passed. A stored target of -15 would match neither
    // entry and leave the picker without a selection.
    m_target->addItem(QStringLiteral("\u221216 LUFS"), -16.0);
    m_target->addItem(QStringLiteral("\u221214 LUFS (louder)"), -14.0);
    m_target->setAccessibleName(tr("Target"));
    // Made here rather than passed as text, so that update can grey the label together with its
    // picker.
    auto* targetLabel = new QLabel(tr("Target"), loudness);
    m_targetLabel = targetLabel;
    loudness->addRow(targetLabel, m_target);
    column->addWidget(loudness);

    m_folderSection = new SettingsSection({}, this);
    auto* saveTo = new QWidget(m_folderSection);
    auto* saveToLayout = new QHBoxLayout(saveTo);
    saveToLayout->setContentsMargins(0, 0, 0, 0);
    saveToLayout->setSpacing(12);
    m_folderLabel = new FolderLabel(std::nullopt, saveTo);
    m_folderLabel->setObjectName(QStringLiteral("exportFolder"));
    saveToLayout->addWidget(m_folderLabel, 1);
    m_choose = new QPushButton(tr("Choose…"), saveTo);
    m_choose->setObjectName(QStringLiteral("chooseExportFolder"));
    saveToLayout->addWidget(m_choose);
    m_folderSection->addRow(tr("Save to"), saveTo);
    auto* useDefaultRow = new QWidget(m_folderSection);
    auto* useDefaultLayout = new QHBoxLayout(useDefaultRow);
    useDefaultLayout->setContentsMargins(0, 0, 0, 0);
    useDefaultLayout->addStretch();
    m_useDefault = new QPushButton(tr("Use default folder"), useDefaultRow);
    m_useDefault->setObjectName(QStringLiteral("useDefaultExportFolder"));
    useDefaultLayout->addWidget(m_useDefault);
    // The returned row index is kept because updateFolder shows and hides the whole row, not just
    // the button.
    m_useDefaultRow = m_folderSection->addWideRow(useDefaultRow);
    // Fills in both label pointers, which updateFolder writes to even when there is no error.
    QWidget* warning = makeWarningLabel(&m_errorTitle, &m_errorDetail, m_folderSection);
    warning->setObjectName(QStringLiteral("exportFolderError"));
    m_errorRow = m_folderSection->addWideRow(warning);
    column->addWidget(m_folderSection);
    column->addStretch();

    // activated is emitted for the user's picks and not for setCurrentIndex, so update can move
    // the selection without writing the setting again.
    connect(m_frameRate, &QComboBox::activated, this,
            [this](int index) { m_settings.setExportFrameRate(m_frameRate->itemData(index).toInt()); });
    connect(m_quality, &QComboBox::activated, this,
            [this](int index) { m_settings.setExportQuality(ExportQuality(m_quality->itemData(index).toInt())); });
    connect(m_format, &QComboBox::activated, this,
            [this](int index) { m_settings.setExportCodec(ExportCodec(m_format->itemData(index).toInt())); });
    // toggled, unlike activated, also fires when code changes the box; update therefore blocks
    // signals around setChecked.
    connect(m_normalise, &QCheckBox::toggled, this, [this](bool on) { m_settings.setNormalisesLoudness(on); });
    connect(m_target, &QComboBox::activated, this,
            [this](int index) { m_settings.setLoudnessTarget(m_target->itemData(index).toDouble()); });
    // Window-modal on the settings window, the key window at the click.
    connect(m_choose, &QPushButton::clicked, this, [this] { m_folder.choose(window()); });
    connect(m_useDefault, &QPushButton::clicked, this, [this] { m_folder.useDefaultFolder(); });
    // All three signals share one slot that reads the whole model. A choice that changes several
    // properties runs it several times, and the last run shows the final state.
    connect(&m_folder, &ExportFolderModel::urlChanged, this, &ExportSettingsPane::updateFolder);
    connect(&m_folder, &ExportFolderModel::isCustomChanged, this, &ExportSettingsPane::updateFolder);
    connect(&m_folder, &ExportFolderModel::choiceErrorChanged, this, &ExportSettingsPane::updateFolder);
    // The key is ignored and everything is reloaded. This is also how the size estimate follows a
    // pick made in this pane: the handler writes the setting, and the notification recomputes the
    // text.
    m_observer = m_settings.addObserver([this](AppSettings::Key) { update(); });
    // Both are called once by hand, since the notifications report later changes and not the
    // values already held.
    update();
    updateFolder();
}

// The observer captures this and the settings outlive the pane, so leaving it registered would let
// a later change call into a destroyed object.
ExportSettingsPane::~ExportSettingsPane() { m_settings.removeObserver(m_observer); }

void ExportSettingsPane::update() {
    selectData(m_frameRate, int(m_settings.exportFrameRate()));
    selectData(m_quality, int(m_settings.exportQuality()));
    selectData(m_format, int(m_settings.exportCodec()));
    selectData(m_target, m_settings.loudnessTarget());
    // Depends on three settings at once, so it is recomputed on each update instead of in the
    // handler of a single picker.
    m_estimate->setText(exportSizeEstimate(m_settings.exportQuality(), m_settings.exportFrameRate(), m_settings.exportCodec()));
    m_formatDetail->setText(m_settings.exportCodec() == ExportCodec::h264 ? tr("Most compatible") : tr("Smaller file"));
    {
        // Without the block, setChecked would emit toggled and write the setting again from within
        // its own change notification.
        const QSignalBlocker block(m_normalise);
        m_normalise->setChecked(m_settings.normalisesLoudness());
    }
    // With normalisation off the target is greyed but still selected, so the stored value is there
    // when it is turned on again.
    m_targetLabel->setEnabled(m_settings.normalisesLoudness());
    m_target->setEnabled(m_settings.normalisesLoudness());
}

void ExportSettingsPane::updateFolder() {
    const auto& url = m_folder.url();
    m_folderLabel->setPath(url ? std::optional<QString>(QString::fromStdString(url->string())) : std::nullopt);
    // isCustom is also true for a chosen folder that cannot be found, so the way back to the
    // default stays on offer while the path is empty.
    m_folderSection->setRowVisible(m_useDefaultRow, m_folder.isCustom());
    const auto& error = m_folder.choiceError();
    // Without an error both texts are emptied as well as the row hidden, so no old message remains
    // in the labels.
    m_errorTitle->setText(error ? description(*error) : QString());
    m_errorDetail->setText(error ? recoverySuggestion(*error) : QString());
    m_folderSection->setRowVisible(m_errorRow, error.has_value());
}

// Asks about visibility relative to the pane: false when the row is hidden, but not merely because
// the pane itself is not on screen.
bool ExportSettingsPane::isUseDefaultShown() const { return m_useDefault->isVisibleTo(this); }

bool ExportSettingsPane::isChoiceErrorShown() const { return m_errorTitle->isVisibleTo(this); }

}  // namespace norvale
