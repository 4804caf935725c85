#include "picker/PickerWindowFactory.h"

#include "picker/PickerOverlay.h"
#include "picker/PickerOverlayCanvas.h"
#include "picker/PickerOverlayView.h"
#include "picker/PickerOverlayWindow.h"
#include "picker/WindowListFloatingPanel.h"
#include "picker/WindowListPanel.h"
#include "picker/WindowListView.h"
#include "picker/WindowSearchField.h"
#include "platform/core/HostClock.h"
#include "platform/desktop/AccessibleTexts.h"
#include "platform/desktop/QtRootSpace.h"
#include "platform/desktop/WindowLevels.h"
#include "platform/x11/X11FrameComposer.h"
#include "session/DisplayInfo.h"

#include <QPointer>
#include <QWindow>

#include <unistd.h>

namespace norvale {

using platform::Point;
using platform::Rect;

namespace {

// Hides a window now and deletes it once control is back in the event loop: the picker may be
// closing from inside one of the window's own event handlers.
void dispose(QWidget* window) {
    window->hide();
    window->deleteLater();
}

class OverlayHandle final : public PickerOverlay {
public:
    explicit OverlayHandle(PickerOverlayWindow* window) : m_window(window) {}
    ~OverlayHandle() override { close(); }

    uint32_t displayID() const override { return m_window->displayID(); }
    Rect frame() const override { return m_window->frame(); }
    Rect visibleFrame() const override { return m_window->visibleFrame(); }
    bool isVisible() const override { return !m_closed && m_window->isVisible(); }
    bool isKey() const override { return !m_closed && m_window->isActiveWindow(); }
    bool hostsControlAt(Point point) const override { return m_window->view().hostsControlAt(point); }
    QObject* accessibleObject() override { return &m_window->view(); }
    QWidget* contentView() override { return m_closed ? nullptr : &m_window->view(); }

    void show(const OverlayAppearance& appearance, Point offset, bool animated) override {
        m_window->view().canvas().showAppearance(appearance, offset, animated);
    }
    void applyStyle() override { m_window->view().canvas().applyStyle(); }
    void focus() override {
        if (m_closed) return;
        platform::WindowLevels::shared().bringToFront(m_window);
        // Asked of the X server every time: Qt skips the request while it still counts the
        // window as active, which it may after another window took the focus or went away.
        if (QWindow* handle = m_window->windowHandle()) handle->requestActivate();
        m_window->view().setFocus(Qt::OtherFocusReason);
        m_window->view().refreshCursor();
    }
    void setAccessibility(const QString& label, const QString& value, const QString& help) override {
        PickerOverlayView& view = m_window->view();
        view.setAccessibleName(label);
        platform::setAccessibleValue(&view, value);
        platform::setAccessibleHelp(&view, help);
    }
    void setCursor(Qt::CursorShape shape) override { m_window->view().setCursor(shape); }
    void close() override {
        if (m_closed) return;
        m_closed = true;
        m_window->view().detach();
        dispose(m_window);
    }

private:
    PickerOverlayWindow* m_window;   // deleted later by close()
    bool m_closed = false;
};

class ListPanelHandle final : public WindowListPanel {
public:
    ListPanelHandle(WindowListFloatingPanel* panel, platform::Scheduler& scheduler)
        : m_panel(panel), m_scheduler(scheduler) {}
    ~ListPanelHandle() override { close(); }

    platform::Size size() const override { return {double(m_panel->width()), double(m_panel->height())}; }
    void setOrigin(Point origin) override {
        m_panel->move(platform::toQtGlobal(Rect(origin, size())).topLeft().toPoint());
    }
    void show() override {
        PickerOverlayWindow::fadeIn(*m_panel, m_scheduler);
        if (QWindow* handle = m_panel->windowHandle()) handle->requestActivate();
        m_panel->view().searchField().setFocus(Qt::OtherFocusReason);
    }
    void close() override {
        if (m_closed) return;
        m_closed = true;
        // Unmapped on the next turn, once the overlay has taken the keyboard: a window manager
        // that sees the focused window vanish hands the keyboard to one of its own windows.
        QPointer<WindowListFloatingPanel> panel(m_panel);
        QMetaObject::invokeMethod(
            m_panel, [panel] { if (panel) dispose(panel); }, Qt::QueuedConnection);
    }

private:
    WindowListFloatingPanel* m_panel;   // deleted later by close()
    platform::Scheduler& m_scheduler;
    bool m_closed = false;
};

}  // namespace

PickerWindowFactory::PickerWindowFactory(platform::Scheduler& scheduler, platform::AccessibilityPrefs& prefs,
                                         platform::Beeper& beeper, platform::Announcer& announcer)
    : m_scheduler(scheduler), m_prefs(prefs), m_beeper(beeper), m_announcer(announcer), m_backdrop(grabMonitor) {}

QImage PickerWindowFactory::grabMonitor(const DisplayInfo& display) {
    auto composer = platform::X11FrameComposer::connect({});
    if (!composer) return {};
    platform::X11ScreenStream::Configuration configuration;
    configuration.displayRect = platform::qtRootSpace().toRoot(display.frame);
    configuration.excludedProcessIDs = {static_cast<int64_t>(getpid())};
    configuration.showsCursor = false;
    auto picture = (*composer)->grab(configuration, platform::hostTimeNs());
    if (!picture || !*picture) return {};
    const platform::X11FrameComposer::Picture& p = **picture;
    // BGRX bytes are Qt's 32-bit RGB on a little-endian machine.
    return QImage(p.data, p.width, p.height, p.stride, QImage::Format_RGB32).copy();
}

std::unique_ptr<PickerOverlay> PickerWindowFactory::makeOverlay(const DisplayInfo& display,
                                                                PickerOverlayViewDelegate& delegate) {
    auto* window = new PickerOverlayWindow(display, delegate, m_scheduler, m_prefs);
    // Without a compositing manager the dimming cannot show the live desktop: it lies over the
    // monitor's picture taken before the overlay appears.
    if (!window->isComposited() && m_backdrop) window->view().canvas().setBackdrop(m_backdrop(display));
    PickerOverlayWindow::fadeIn(*window, m_scheduler);
    return std::make_unique<OverlayHandle>(window);
}

std::unique_ptr<WindowListPanel> PickerWindowFactory::makeWindowListPanel(WindowListModel& model) {
    return std::make_unique<ListPanelHandle>(new WindowListFloatingPanel(model, m_beeper, m_announcer, m_prefs),
                                             m_scheduler);
}

void PickerWindowFactory::resetCursor() {
    // Each overlay carries its own cursor; once they are gone the desktop's shows again.
}

}  // namespace norvale
