/*
 * Shows the region's size and a row of aspect buttons on a painted capsule. The view keeps no size
 * or aspect of its own: a click writes the aspect to the picker model, and the model's signal then
 * checks the matching button. The size travels one way, from the accessory model into the label
 * and its accessible value. Contrast changes only cause a repaint.
 */
#include "picker/RegionAccessoryView.h"

#include "capture/DisplayIdentity.h"
#include "picker/PickerGlass.h"
#include "picker/PickerModel.h"
#include "picker/RegionAccessoryModel.h"
#include "platform/desktop/AccessibilityPrefs.h"
#include "platform/desktop/AccessibleTexts.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace norvale {

namespace {

// Floor for the size label's width, so that shorter sizes do not make the capsule shrink.
constexpr int kMinimumSizeWidth = 96;

struct AspectSegment {
    PickerModel::RegionAspect aspect;
    const char* text;
    const char* spoken;
};

// The order here is the order of the buttons. An aspect without an entry gets no button, and
// showAspect() would then leave the previous one checked.
constexpr AspectSegment kSegments[] = {
    {PickerModel::RegionAspect::free, "Free", "Free"},
    {PickerModel::RegionAspect::sixteenByNine, "16:9", "16 by 9"},
    {PickerModel::RegionAspect::fourByThree, "4:3", "4 by 3"},
    {PickerModel::RegionAspect::square, "1:1", "Square"},
};

}  // namespace

QString RegionAccessoryView::sizeText(double width, double height) { return dimensionsText({width, height}); }

QString RegionAccessoryView::spokenSize(double width, double height) {
    // Fractions are dropped, as a whole-number format does.
    return QStringLiteral("%1 by %2 points").arg(static_cast<long long>(width)).arg(static_cast<long long>(height));
}

RegionAccessoryView::RegionAccessoryView(RegionAccessoryModel& accessory, PickerModel& picker,
                                         platform::AccessibilityPrefs& prefs, QWidget* parent)
    : QWidget(parent), m_accessory(accessory), m_picker(picker), m_prefs(prefs), m_size(new QLabel(this)),
      m_aspects(new QButtonGroup(this)) {
    setCursor(Qt::ArrowCursor);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(14, 6, 6, 6);

    QFont digits = m_size->font();
    // The hint steers Qt to another fixed-width font when the named family is absent.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    m_size->setFont(digits);
    m_size->setAlignment(Qt::AlignCenter);
    m_size->setMinimumWidth(kMinimumSizeWidth);
    platform::markAccessible(m_size, QAccessible::StaticText);
    m_size->setAccessibleName(QStringLiteral("Size"));
    row->addWidget(m_size);

    auto* segments = new QWidget(this);
    segments->setAccessibleName(QStringLiteral("Aspect ratio"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_aspects->setExclusive(true);
    for (const AspectSegment& s : kSegments) {
        auto* button = new QToolButton(segments);
        button->setText(QString::fromUtf8(s.text));
        button->setAccessibleName(QString::fromUtf8(s.spoken));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
        // The enum value doubles as the button's id: the click handler casts it back, and
        // showAspect() looks the button up by it.
        m_aspects->addButton(button, static_cast<int>(s.aspect));
        segmentRow->addWidget(button);
    }
    row->addWidget(segments);

    // idClicked follows clicks and not setChecked(), so showAspect() can check a button without
    // writing to the model again.
    connect(m_aspects, &QButtonGroup::idClicked, this, [this](int id) {
        m_picker.setRegionAspect(static_cast<PickerModel::RegionAspect>(id));
    });
    connect(&m_picker, &PickerModel::regionAspectChanged, this, &RegionAccessoryView::showAspect);
    connect(&m_accessory, &RegionAccessoryModel::sizeChanged, this, &RegionAccessoryView::showSize);
    connect(&m_prefs, &platform::AccessibilityPrefs::changed, this, qOverload<>(&QWidget::update));
    // The signals report only later changes, so the present values are filled in here, before
    // adjustSize() measures the contents.
    showSize();
    showAspect();
    adjustSize();
}

void RegionAccessoryView::showSize() {
    const platform::Size s = m_accessory.size();
    m_size->setText(sizeText(s.width, s.height));
    platform::setAccessibleValue(m_size, spokenSize(s.width, s.height));
}

void RegionAccessoryView::showAspect() {
    if (QAbstractButton* button = m_aspects->button(static_cast<int>(m_picker.regionAspect()))) {
        button->setChecked(true);
    }
}

void RegionAccessoryView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The half-unit inset keeps an outline along the edge from being cut off by the widget's
    // border. A height of 40 leaves 39, and the radius of 19.5 makes both ends half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    PickerGlass::paint(p, PickerGlass::roundedRect(r, r.height() / 2), palette(), m_prefs.increaseContrast());
}

}  // namespace norvale
