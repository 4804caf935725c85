/*
 * Shows one kind of access as a row with a title, a detail line and a button. The constructor
 * builds the widgets once, and update() then sets their texts and visibility from the status it
 * reads afresh from the shared Permissions object. A click only asks for access; the row changes
 * when that object signals a change for its kind, which runs update() again.
 */
#include "app/AccessRow.h"

#include "app/AccessGuidance.h"
#include "platform/desktop/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvale {

QString AccessRow::reason(Permissions::Kind kind) {
    switch (kind) {
    case Permissions::Kind::screen: return QStringLiteral("to record your screen");
    case Permissions::Kind::microphone: return QStringLiteral("to record your voice");
    case Permissions::Kind::camera: return QStringLiteral("to show you in a bubble");
    }
    return {};
}

AccessRow::AccessRow(Permissions::Kind kind, Permissions& permissions, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_permissions(permissions) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("symbol"));
    symbol->setFixedSize(20, 20);
    symbol->setPixmap(platform::symbolIcon(platform::Symbol::warningFill, QColor()).pixmap(20, 20));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    m_title = new QLabel(this);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(m_title);
    lines->addWidget(m_detail);
    layout->addLayout(lines, 1);
    const QString name = Permissions::displayName(kind);
    m_continue = new QPushButton(QStringLiteral("Continue"), this);
    m_continue->setAccessibleName(QStringLiteral("Continue to ") + name + QStringLiteral(" access"));
    connect(m_continue, &QPushButton::clicked, this, [this] { m_permissions.request(m_kind); });
    layout->addWidget(m_continue, 0, Qt::AlignVCenter);

    // The three signals need the same pointer-to-member type to share one variable; whatever is
    // neither screen nor microphone falls to the camera's.
    auto signal = kind == Permissions::Kind::screen       ? &Permissions::screenChanged
                  : kind == Permissions::Kind::microphone ? &Permissions::microphoneChanged
                                                          : &Permissions::cameraChanged;
    connect(&m_permissions, signal, this, [this] { update(); });
    // Sets the first state, since no signal has arrived yet.
    update();
}

QString AccessRow::titleText() const { return m_title->text(); }
QString AccessRow::detailText() const { return m_detail->text(); }

// Hides QWidget::update() within this class, so a plain update() here refreshes the texts and
// doesn't schedule a repaint.
void AccessRow::update() {
    const QString name = Permissions::displayName(m_kind);
    const Permissions::Status status = m_permissions.status(m_kind);
    setVisible(status != Permissions::Status::granted);   // hidden rows take no space in a form
    if (status == Permissions::Status::denied) {
        m_title->setText(name + QStringLiteral(" access is off"));
        m_detail->setText(accessGuidance(m_kind));
        m_continue->hide();
    } else {
        m_title->setText(name + QStringLiteral(" access"));
        m_detail->setText(QStringLiteral("Norvale needs it ") + reason(m_kind) + QLatin1Char('.'));
        // Set both ways because an earlier denied status may have hidden the button. An
        // undetermined microphone shows it beside "Norvale needs it to record your voice."
        m_continue->setVisible(status == Permissions::Status::notDetermined);
    }
}

}  // namespace norvale
