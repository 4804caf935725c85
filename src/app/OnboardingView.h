#pragma once
// The onboarding window's content: what Norvale needs (screen recording and a recordings folder;
// the microphone and camera optionally), a row per need that lets the user act in place, a note
// on where Norvale lives, and the footer with "Relaunch Norvale" and "Done". It holds no state
// of its own: every part follows the permissions, the recordings folder and the start/stop
// shortcut as they change. GUI thread only.

#include "app/Permissions.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace norvale {

class RecordingsFolder;
namespace platform {
class GlobalShortcuts;
}

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 540;

    // The models are not owned and outlive the view; `shortcuts` may be null (no shortcut shown).
    OnboardingView(Permissions& permissions, RecordingsFolder& folder, platform::GlobalShortcuts* shortcuts,
                   std::function<void()> onDone, QWidget* parent = nullptr);

    // Whether everything required is there: the test behind "Done".
    static bool isReady(const Permissions& permissions, const RecordingsFolder& folder);

private:
    QWidget* makePermissionRow(Permissions::Kind kind);
    QWidget* makeFolderRow();
    void updateNote();
    void updateFooter();

    Permissions& m_permissions;      // not owned; outlives this
    RecordingsFolder& m_folder;      // not owned; outlives this
    platform::GlobalShortcuts* m_shortcuts;   // not owned; may be null
    QLabel* m_note = nullptr;
    QLabel* m_footerMessage = nullptr;
    QPushButton* m_relaunch = nullptr;
    QPushButton* m_done = nullptr;
};

}  // namespace norvale
