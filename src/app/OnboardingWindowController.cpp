/*
 * Hosts the onboarding view in a window that is built once, in the constructor, and from then on
 * only shown and hidden. The view reports "Done" through a callback into finish(), which tests
 * readiness again, stores the outcome and closes the window. The window reports a close through
 * its `closed` hook, so a "Done" that counts runs onClose first and onFinish after it.
 */
#include "app/OnboardingWindowController.h"

#include "app/OnboardingView.h"
#include "app/Permissions.h"
#include "library/RecordingsFolder.h"
#include "session/AppSettings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace norvale {

// Turns the close event into a plain callback, run after the base class has handled the event.
// `closed` may be empty.
class OnboardingWindowController::Window : public QWidget {
public:
    std::function<void()> closed;

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);   // accepted: the window hides and is kept
        if (closed) closed();
    }
};

OnboardingWindowController::OnboardingWindowController(Permissions& permissions, RecordingsFolder& folder,
                                                       AppSettings& settings, platform::GlobalShortcuts* shortcuts)
    : m_permissions(permissions), m_folder(folder), m_settings(settings), m_window(std::make_unique<Window>()) {
    m_window->setWindowTitle(QStringLiteral("Welcome to Norvale"));
    m_window->setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    // Both callbacks below hold this guarded pointer rather than `this`, so a call that arrives
    // once the controller is gone does nothing.
    QPointer<OnboardingWindowController> self(this);
    m_view = new OnboardingView(permissions, folder, shortcuts, [self] {
        if (self) self->finish();
    }, m_window.get());
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Settings found damaged are why the user is here again: say so, and where the damaged copy
    // is, at every launch until onboarding is done.
    if (const auto damaged = m_settings.defaults().damagedCopy()) {
        m_damagedNotice = new QLabel(damagedSettingsText(QString::fromStdString(damaged->string())), m_window.get());
        m_damagedNotice->setObjectName(QStringLiteral("damagedSettingsNotice"));
        m_damagedNotice->setWordWrap(true);
        m_damagedNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_damagedNotice->setContentsMargins(20, 16, 20, 0);
        // Keeps the wrapped text within the view's width; with the fixed-size layout below, a
        // wider label would widen the whole window.
        m_damagedNotice->setMaximumWidth(OnboardingView::kWidth);
        layout->addWidget(m_damagedNotice);
    }
    layout->addWidget(m_view);
    layout->setSizeConstraint(QLayout::SetFixedSize);   // the window takes the view's size
    m_window->closed = [self] {
        if (self && self->onClose) self->onClose();
    };
}

OnboardingWindowController::~OnboardingWindowController() = default;

QString OnboardingWindowController::damagedSettingsText(const QString& keptAt) {
    return QStringLiteral("Norvale’s settings file was damaged, so Norvale starts again from its standard settings. "
                          "The damaged file is kept at “%1”.")
        .arg(keptAt);
}

QWidget* OnboardingWindowController::window() { return m_window.get(); }

void OnboardingWindowController::showWindow() {
    // Access may have changed while the window was hidden, so it is read again before the rows are
    // seen.
    m_permissions.refresh();
    if (!m_window->isVisible()) {
        // The size must be settled before it is used for centring. On an available area of 1920 by
        // 1040 at the origin, a 540 by 600 window lands at (690, 220). A window already visible
        // stays where the user put it.
        m_window->adjustSize();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), m_window->size());
            frame.moveCenter(screen->availableGeometry().center());
            m_window->move(frame.topLeft());
        }
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void OnboardingWindowController::finish() {
    // Readiness is tested here too, so nothing is stored or closed on the strength of the button
    // alone.
    if (!OnboardingView::isReady(m_permissions, m_folder)) return;
    m_settings.setHasCompletedOnboarding(true);
    m_settings.forgetDamagedSettings();
    if (m_damagedNotice) m_damagedNotice->hide();
    m_window->close();
    if (onFinish) onFinish();
}

}  // namespace norvale
