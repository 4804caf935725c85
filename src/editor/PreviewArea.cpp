#include "editor/PreviewArea.h"

#include "editor/EditorModel.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/PlayerView.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

static void initEditorSymbols() { Q_INIT_RESOURCE(editor_symbols); }

namespace norvale {

namespace {

constexpr int kIconSide = 48;
constexpr int kUnavailableWidth = 360;
constexpr QSize kBusySize{96, 6};

QPixmap unavailableSymbol(qreal devicePixelRatio) {
    static const bool loaded = [] {
        initEditorSymbols();   // the resources of a static library must be registered by hand
        return true;
    }();
    (void)loaded;
    const QIcon themed = QIcon::fromTheme(QStringLiteral("action-unavailable-symbolic"));
    const QIcon icon = themed.isNull() ? QIcon(QStringLiteral(":/editor/symbols/play-slash.svg")) : themed;
    QPixmap pixmap = icon.pixmap(QSize(kIconSide, kIconSide), devicePixelRatio);
    if (!themed.isNull() && !pixmap.isNull()) {
        // A theme's one-colour symbol, drawn light over the black letterbox.
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), pixmap.deviceIndependentSize()), QColor(255, 255, 255, 150));
    }
    return pixmap;
}

}  // namespace

PreviewArea::PreviewArea(EditorModel& model, platform::Beeper& beeper, QWidget* parent)
    : QWidget(parent), m_model(model) {
    (void)beeper;
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(1, 1);

    m_player = new platform::PlayerView(this);
    m_player->hide();

    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0);   // busy, no progress
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(kBusySize);
    m_busy->setAccessibleName(QStringLiteral("Preparing the preview"));
    m_busy->hide();

    // "Preview unavailable" in the dark scheme: light texts over the letterbox.
    m_unavailable = new QWidget(this);
    QPalette dark = m_unavailable->palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    m_unavailable->setPalette(dark);
    auto* column = new QVBoxLayout(m_unavailable);
    column->setSpacing(8);
    m_unavailableIcon = new QLabel(m_unavailable);
    m_unavailableIcon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Preview unavailable"), m_unavailable);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    m_unavailableText = new QLabel(m_unavailable);
    m_unavailableText->setObjectName(QStringLiteral("description"));
    m_unavailableText->setAlignment(Qt::AlignCenter);
    m_unavailableText->setWordWrap(true);
    QPalette secondary = dark;
    secondary.setColor(QPalette::WindowText, QColor(255, 255, 255, 165));
    m_unavailableText->setPalette(secondary);
    column->addWidget(m_unavailableIcon);
    column->addWidget(title);
    column->addWidget(m_unavailableText);
    m_unavailable->setAccessibleName(QStringLiteral("Preview unavailable"));
    m_unavailable->hide();

    connect(&m_model, &EditorModel::playbackChanged, this, &PreviewArea::playbackChanged);
    connect(&m_model, &EditorModel::previewStateChanged, this, &PreviewArea::previewStateChanged);
    connect(&m_model, &EditorModel::bubbleTrackChanged, this, &PreviewArea::updateBubbleLayer);
    restack();
    playbackChanged();
    previewStateChanged();
}

PreviewArea::~PreviewArea() {
    // The engine belongs to the model's playback; stop feeding this view first.
    if (m_showsPlayback && m_model.playback()) m_player->setEngine(nullptr);
    else m_player->forgetEngine();
}

void PreviewArea::setBubbleLayer(QWidget* layer) {
    if (layer == m_bubbleLayer) return;
    delete m_bubbleLayer;
    m_bubbleLayer = layer;
    if (m_bubbleLayer) m_bubbleLayer->setParent(this);
    restack();
    updateBubbleLayer();
    layoutLayers();
}

void PreviewArea::playbackChanged() {
    PreviewPlayback* playback = m_model.playback();
    if (playback) {
        m_player->setEngine(&playback->engine());
    } else if (m_showsPlayback) {
        // The model has already let its playback (and the engine with it) go.
        m_player->forgetEngine();
    }
    m_showsPlayback = playback != nullptr;
    m_player->setVisible(m_showsPlayback);
}

void PreviewArea::previewStateChanged() {
    const PreviewState& state = m_model.previewState();
    m_busy->setVisible(state.kind == PreviewState::Kind::preparing);
    const bool failed = state.kind == PreviewState::Kind::failed;
    if (failed) {
        m_unavailableIcon->setPixmap(unavailableSymbol(devicePixelRatioF()));
        m_unavailableText->setText(state.text);
        m_unavailable->setAccessibleDescription(state.text);
    }
    m_unavailable->setVisible(failed);
    updateBubbleLayer();
    layoutLayers();
}

void PreviewArea::updateBubbleLayer() {
    if (!m_bubbleLayer) return;
    m_bubbleLayer->setVisible(m_model.bubbleTrack().has_value() &&
                              m_model.previewState().kind == PreviewState::Kind::ready);
}

void PreviewArea::restack() {
    // Back to front.
    for (QWidget* layer : {static_cast<QWidget*>(m_player), m_bubbleLayer, m_badgeTarget,
                           static_cast<QWidget*>(m_busy), m_unavailable})
        if (layer) layer->raise();
}

void PreviewArea::layoutLayers() {
    const QRect area = rect();
    m_player->setGeometry(area);
    if (m_bubbleLayer) m_bubbleLayer->setGeometry(area);
    m_busy->move(area.center() - QPoint(kBusySize.width() / 2, kBusySize.height() / 2));
    const int width = std::min(kUnavailableWidth, std::max(area.width() - 24, 1));
    const int height = std::min(m_unavailable->layout()->heightForWidth(width), area.height());
    m_unavailable->setGeometry(QRect(area.center().x() - width / 2, area.center().y() - height / 2, width, height));
}

void PreviewArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void PreviewArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutLayers();
    if (isVisible()) reportSize();
}

void PreviewArea::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchScreen();
    layoutLayers();
    reportSize();
}

void PreviewArea::watchScreen() {
    QWindow* window = this->window()->windowHandle();
    if (!window || window == m_watchedWindow) return;
    if (m_watchedWindow) disconnect(m_watchedWindow, nullptr, this, nullptr);
    m_watchedWindow = window;
    connect(window, &QWindow::screenChanged, this, [this] { reportSize(); });
}

void PreviewArea::reportSize() {
    NORVALE_ASSERT_MAIN_THREAD();
    const platform::Size size(width(), height());
    const double scale = devicePixelRatioF();
    if (m_reported && m_reported->first == size && m_reported->second == scale) return;
    m_reported = std::make_pair(size, scale);
    m_model.updatePreviewViewSize(size, scale);
}

}  // namespace norvale
