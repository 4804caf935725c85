/*
 * Builds the camera controls and keeps them in step with the settings, the device list and the
 * preview. A control writes its value to the settings; the settings observer then runs update(),
 * which pushes the stored values back into the controls and the miniature with the controls'
 * signals blocked, so the loop ends there. update() also notices a changed camera choice and
 * passes it to a preview that is running. The preview row has its own refresh, because access and
 * preview state change independently of the settings.
 */
#include "settings/CameraSettingsPane.h"

#include "audio/DeviceList.h"
#include "settings/BubblePreview.h"
#include "settings/DeviceChoicePicker.h"
#include "settings/SettingsCameraPreview.h"
#include "settings/SettingsSection.h"
#include "settings/SettingsShell.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace norvale {

namespace {

// The slider's right end: a corner radius of half the side, which makes the square bubble a
// circle.
constexpr double kMaxCorners = 0.5;

// The picker's choices carry QString identifiers while the preview takes std::string. No
// identifier stays no identifier.
std::optional<std::string> toStd(const std::optional<QString>& s) {
    return s ? std::optional<std::string>(s->toStdString()) : std::nullopt;
}

// A slider between two small glyphs hidden from assistive technology.
QWidget* sliderRow(QSlider* slider, const QString& minGlyph, const QString& maxGlyph, double minPt, double maxPt,
                   QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto glyph = [row](const QString& text, double pt) {
        auto* l = new QLabel(text, row);
        QFont f = l->font();
        f.setPointSizeF(pt);
        l->setFont(f);
        l->setAccessibleName({});
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        makeSecondary(l);
        return l;
    };
    layout->addWidget(glyph(minGlyph, minPt));
    // The sliders are created without a parent; from here the row owns them.
    slider->setParent(row);
    layout->addWidget(slider, 1);
    layout->addWidget(glyph(maxGlyph, maxPt));
    return row;
}

}  // namespace

// The widgets are built first, then the signals are connected, and update() runs last because it
// uses nearly all of the widget pointers. m_lastChoice starts as the stored choice, so that first
// update() does not take it for a change and restart a preview that is already active.
CameraSettingsPane::CameraSettingsPane(AppSettings& settings, DeviceList& devices, SettingsShell& shell,
                                       SettingsCameraPreview& preview, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_devices(devices), m_shell(shell), m_preview(preview),
      m_lastChoice(cameraChoice(settings)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    auto* first = new SettingsSection({}, this);
    // The shell may return no row, and then the section simply starts with the camera picker.
    if (QWidget* access = shell.makeAccessRow(SettingsShell::Access::camera, first)) first->addWideRow(access);
    m_camera = new DeviceChoicePicker({tr("Automatic"), tr("Disconnected camera")}, first);
    m_camera->setObjectName(QStringLiteral("camera"));
    m_camera->setAccessibleName(tr("Camera"));
    first->addRow(tr("Camera"), m_camera);
    column->addWidget(first);

    auto* second = new SettingsSection(tr("Bubble"), this);
    auto* bubbleRow = new QWidget(second);
    auto* bubbleLayout = new QHBoxLayout(bubbleRow);
    bubbleLayout->setContentsMargins(0, 4, 0, 4);
    m_bubble = new BubblePreview(m_preview, bubbleRow);
    m_bubble->setObjectName(QStringLiteral("bubblePreview"));
    bubbleLayout->addWidget(m_bubble, 0, Qt::AlignHCenter);
    second->addWideRow(bubbleRow);
    m_size = new QSlider(Qt::Horizontal);
    m_size->setObjectName(QStringLiteral("size"));
    m_size->setRange(0, kSliderSteps);
    m_size->setAccessibleName(tr("Size"));
    second->addRow(tr("Size"), sliderRow(m_size, QStringLiteral("■"), QStringLiteral("■"), 6, 13, second));
    m_corners = new QSlider(Qt::Horizontal);
    m_corners->setObjectName(QStringLiteral("corners"));
    m_corners->setRange(0, kSliderSteps);
    m_corners->setAccessibleName(tr("Corners"));
    second->addRow(tr("Corners"), sliderRow(m_corners, QStringLiteral("□"), QStringLiteral("○"), 10, 10, second));
    m_shadow = new QCheckBox(tr("Shadow"));
    m_shadow->setObjectName(QStringLiteral("shadow"));
    second->addWideRow(makeToggleRow(m_shadow, {}, second));
    m_mirror = new QCheckBox(tr("Mirror"));
    m_mirror->setObjectName(QStringLiteral("mirror"));
    second->addWideRow(makeToggleRow(m_mirror, tr("Flips your image left to right, as a mirror does."), second));
    column->addWidget(second);

    m_third = new SettingsSection({}, this);
    m_showPreview = new QPushButton(tr("Show Preview"), m_third);
    m_showPreview->setObjectName(QStringLiteral("showPreview"));
    m_third->addRow(makeTwoLineLabel(tr("Camera preview"), tr("Your camera shows in the bubble above."), m_third),
                    m_showPreview);
    QWidget* failure = makeWarningLabel(&m_failureTitle, nullptr, m_third);
    failure->setObjectName(QStringLiteral("previewFailure"));
    makeSecondary(m_failureTitle);
    // The row's index is kept because updatePreviewRow shows and hides the row by it.
    m_failureRow = m_third->addWideRow(failure);
    column->addWidget(m_third);
    column->addStretch();

    connect(m_camera, &DeviceChoicePicker::chosen, this,
            [this](const DeviceChoice& choice) { setCameraChoice(m_settings, choice); });
    // Maps the slider linearly to a size: 0 is kMinSize, kSliderSteps is kMaxSize, and 500 lies
    // halfway. update() holds the inverse, so the two must change together.
    auto sizeOf = [](int value) {
        return BubbleStyle::kMinSize + (BubbleStyle::kMaxSize - BubbleStyle::kMinSize) * value / kSliderSteps;
    };
    connect(m_size, &QSlider::valueChanged, this,
            [this, sizeOf](int value) { changeStyle([&](BubbleStyle& s) { s.size = sizeOf(value); }); });
    connect(m_corners, &QSlider::valueChanged, this, [this](int value) {
        // Step 500 of 1000 stores a radius of 0.25.
        changeStyle([&](BubbleStyle& s) { s.cornerRadius = kMaxCorners * value / kSliderSteps; });
    });
    connect(m_shadow, &QCheckBox::toggled, this, [this](bool on) { changeStyle([&](BubbleStyle& s) { s.shadow.enabled = on; }); });
    connect(m_mirror, &QCheckBox::toggled, this, [this](bool on) { changeStyle([&](BubbleStyle& s) { s.mirror = on; }); });
    connect(m_showPreview, &QPushButton::clicked, this, &CameraSettingsPane::showPreview);
    connect(&m_devices, &DeviceList::camerasChanged, this, &CameraSettingsPane::update);
    connect(&m_devices, &DeviceList::isLoadedChanged, this, &CameraSettingsPane::update);
    connect(&m_shell, &SettingsShell::accessChanged, this, &CameraSettingsPane::updatePreviewRow);
    connect(&m_preview, &SettingsCameraPreview::stateChanged, this, &CameraSettingsPane::updatePreviewRow);
    // The key is ignored: a change to any setting refreshes the whole pane, which is why update()
    // has to be cheap to repeat and free of side effects when nothing relevant changed.
    m_observer = m_settings.addObserver([this](AppSettings::Key) { update(); });
    update();
}

// Qt drops the signal connections by itself, but this observer is not one of them. It captures
// this and the settings outlive the pane.
CameraSettingsPane::~CameraSettingsPane() { m_settings.removeObserver(m_observer); }

// Edits a fresh copy of the stored style and writes it back whole, so a control changes its own
// field and leaves the others as they are.
void CameraSettingsPane::changeStyle(const std::function<void(BubbleStyle&)>& change) {
    BubbleStyle style = m_settings.bubbleStyle();
    change(style);
    m_settings.setBubbleStyle(style);
}

void CameraSettingsPane::update() {
    std::vector<std::pair<QString, QString>> listed;
    for (const CameraDevice& device : m_devices.cameras()) listed.emplace_back(device.id, device.name);
    const auto& stored = m_settings.cameraDeviceID();
    const DeviceChoice choice = cameraChoice(m_settings);
    // The stored identifier is passed beside the current choice, so the picker can add an entry
    // for a camera that is not in the list at the moment.
    m_camera->rebuild(listed, stored ? std::optional<QString>(QString::fromStdString(*stored)) : std::nullopt,
                      m_devices.isLoaded(), choice);
    // update() also runs for slider moves and device list changes. Without this comparison each of
    // them would start the running preview again. The new choice is recorded before the call, so a
    // nested update() would not act on it twice.
    if (!(choice == m_lastChoice)) {
        m_lastChoice = choice;
        choiceChanged(choice);
    }

    const BubbleStyle& style = m_settings.bubbleStyle();
    m_bubble->setStyle(style);
    auto setSlider = [](QSlider* slider, double fraction) {
        // Clamping does not remove NaN, and rounding it to an integer has no defined result, so
        // the slider keeps its position.
        if (!std::isfinite(fraction)) return;
        const int value = int(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps));
        if (value == slider->value()) return;
        // Without the block the slider would write its rounded value back. A radius of 0.1234 is
        // 246.8 steps, shown as 247, which would return to the settings as 0.1235.
        const QSignalBlocker block(slider);
        slider->setValue(value);
    };
    setSlider(m_size, (style.size - BubbleStyle::kMinSize) / (BubbleStyle::kMaxSize - BubbleStyle::kMinSize));
    setSlider(m_corners, style.cornerRadius / kMaxCorners);
    auto set = [](QCheckBox* box, bool on) {
        // Keeps setChecked from emitting toggled, which would write the style again from within an
        // update.
        const QSignalBlocker block(box);
        box->setChecked(on);
    };
    set(m_shadow, style.shadow.enabled);
    set(m_mirror, style.mirror);
    updatePreviewRow();
}

void CameraSettingsPane::choiceChanged(const DeviceChoice& choice) {
    // Only a running or starting preview follows the choice; an idle one stays idle.
    if (!m_preview.isActive()) return;
    // Choosing no camera closes the preview; any other choice starts it again on the new device,
    // where an empty identifier means the automatic one.
    if (choice.kind == DeviceChoice::Kind::off) m_preview.stop();
    else m_preview.start(toStd(choice.deviceID), false);
}

void CameraSettingsPane::updatePreviewRow() {
    // The button needs both the camera setting on and access granted, so this runs after settings
    // changes as well as after accessChanged.
    m_showPreview->setEnabled(m_settings.cameraEnabled() && m_shell.isAccessGranted(SettingsShell::Access::camera));
    const auto& state = m_preview.state();
    const bool failed = state.kind == SettingsCameraPreview::State::Kind::failed;
    // The text is emptied along with hiding the row, so failureText() does not keep an old
    // message.
    m_failureTitle->setText(failed ? state.failure : QString());
    m_third->setRowVisible(m_failureRow, failed);
}

bool CameraSettingsPane::isFailureShown() const { return m_preview.state().kind == SettingsCameraPreview::State::Kind::failed; }

// Starts the preview unless it is already on or the camera may not be started. In those two cases
// the click goes to the showSystemEffects callback, if one is set, and otherwise does nothing.
void CameraSettingsPane::showPreview() {
    if (m_preview.state().kind != SettingsCameraPreview::State::Kind::on && m_preview.mayStartCamera()) {
        m_preview.start(m_settings.cameraDeviceID(), false);
        return;
    }
    if (m_preview.showSystemEffects) m_preview.showSystemEffects();
}

}  // namespace norvale
