#pragma once
// The onboarding window: made once by the window registry and kept, so closing only hides it
// and the next request shows the same window (centred again when it was hidden). "Done" counts
// only when screen recording works without a relaunch and a recordings folder is available: it
// stores that onboarding was completed, closes the window and runs onFinish. Closing the
// window any other way runs onClose only. While the settings store remembers settings found
// damaged (at this launch or an earlier one, until "Done" counts), a notice above the content
// says so and where the damaged copy is kept. GUI thread only.

#include "app/ManagedWindow.h"

#include <QObject>
#include <QString>

#include <memory>

class QLabel;

namespace norvale {

class AppSettings;
class Permissions;
class RecordingsFolder;
class OnboardingView;
namespace platform {
class GlobalShortcuts;
}

class OnboardingWindowController : public QObject, public ManagedOnboardingWindow {
    Q_OBJECT
public:
    // The models are not owned and outlive the controller; `shortcuts` may be null.
    OnboardingWindowController(Permissions& permissions, RecordingsFolder& folder, AppSettings& settings,
                               platform::GlobalShortcuts* shortcuts = nullptr);
    ~OnboardingWindowController() override;

    QWidget* window() override;
    void showWindow() override;
    OnboardingView* view() const { return m_view; }
    // The notice shown when the settings were found damaged, kept at `keptAt`.
    static QString damagedSettingsText(const QString& keptAt);

private:
    class Window;
    void finish();

    Permissions& m_permissions;      // not owned; outlives this
    RecordingsFolder& m_folder;      // not owned; outlives this
    AppSettings& m_settings;         // not owned; outlives this
    std::unique_ptr<Window> m_window;
    OnboardingView* m_view = nullptr;   // owned by m_window
    QLabel* m_damagedNotice = nullptr;  // owned by m_window; none when the settings read well
};

}  // namespace norvale
