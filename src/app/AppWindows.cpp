/*
 * Opens, reuses and closes the application's windows and moves the activation policy with them. A
 * show method makes its window through a factory when none exists, hooks its onClose, records it
 * as open (a flag, or for editors an entry in the map), turns the policy regular and then shows
 * the window. The onClose hook undoes the record first and then calls reevaluatePolicy, which
 * reads those same flags and that map through hasOpenWindows. An editor is destroyed after it
 * closes; the other three objects stay for the next show.
 */
#include "app/AppWindows.h"

#include "app/RecentList.h"
#include "session/AppSettings.h"

#include <QPointer>
#include <QWidget>

namespace norvale {

AppWindows::AppWindows(AppSettings& settings, Factories factories, Library library, Activation activation)
    : m_settings(settings), m_factories(std::move(factories)), m_library(std::move(library)),
      m_activation(std::move(activation)) {}

AppWindows::~AppWindows() = default;

std::vector<SessionFolder> AppWindows::openSessionFolders() const {
    std::vector<SessionFolder> folders;
    for (const auto& [_, editor] : m_editors.controllers) folders.push_back(editor->folder());
    return folders;
}

// Editors count by being in the map. The other windows need flags, because their objects still
// exist after they close and a non-null pointer says nothing about being open.
bool AppWindows::hasOpenWindows() const {
    return !m_editors.controllers.empty() || m_isRecordingsOpen || m_isSettingsOpen || m_isOnboardingOpen;
}

bool AppWindows::hasActiveExport() const {
    for (const auto& [_, editor] : m_editors.controllers)
        if (editor->hasActiveExport()) return true;
    return false;
}

QCoro::Task<void> AppWindows::cancelExports() {
    QPointer<AppWindows> self(this);
    // Editors may close while an export winds down: take the keys first, look each one up anew.
    std::vector<std::string> keys;
    for (const auto& [key, _] : m_editors.controllers) keys.push_back(key);
    for (const std::string& key : keys) {
        // The registry may have been destroyed during the previous co_await, so this has to be
        // tested before m_editors is touched again. The keys are the coroutine's own copies and
        // survive that.
        if (!self) co_return;
        auto it = m_editors.controllers.find(key);
        if (it == m_editors.controllers.end()) continue;
        // Exports are cancelled one after another: the next key is looked up once this
        // cancellation has finished.
        co_await it->second->cancelExport();
    }
}

void AppWindows::setPolicy(ActivationPolicy policy) {
    m_policy = policy;
    if (m_activation.setPolicy) m_activation.setPolicy(policy);
}

// The policy callback runs only on a change, but activate runs on every call, so showing another
// window while already regular still activates the application.
void AppWindows::becomeRegular() {
    if (m_policy != ActivationPolicy::regular) setPolicy(ActivationPolicy::regular);
    if (m_activation.activate) m_activation.activate();
}

// A caller must first clear its window's flag or erase its editor; otherwise hasOpenWindows still
// counts the closing window and the policy stays regular.
void AppWindows::reevaluatePolicy() {
    if (!hasOpenWindows()) setPolicy(ActivationPolicy::accessory);
}

void AppWindows::openEditor(const SessionFolder& folder, std::optional<AppAlert> alert) {
    const std::string key = sessionWindowKey(folder);
    ManagedEditorWindow* editor = m_editors.find(folder);
    if (!editor) {
        std::unique_ptr<ManagedEditorWindow> made = m_factories.makeEditor(folder);
        // A factory that makes nothing ends the call before the recent list, the policy or the map
        // has changed.
        if (!made) return;
        QPointer<AppWindows> self(this);
        // The hook finds the editor by key instead of holding a pointer to it, so a second close
        // of the same editor finds no entry and does nothing.
        made->onClose = [self, key] {
            if (!self) return;
            auto it = self->m_editors.controllers.find(key);
            if (it == self->m_editors.controllers.end()) return;
            // The controller is running this callback: let it return before it is destroyed.
            std::shared_ptr<ManagedEditorWindow> closing(std::move(it->second));
            // Erased before reevaluatePolicy so that the last editor no longer counts. The queued
            // call keeps a share of the controller, which is therefore destroyed from the event
            // loop, after this callback has returned.
            self->m_editors.controllers.erase(it);
            QMetaObject::invokeMethod(self, [closing] {}, Qt::QueuedConnection);
            self->reevaluatePolicy();
        };
        made->onSessionChange = [self, folder] {
            if (self && self->m_library.reload) self->m_library.reload(folder);
        };
        if (m_library.customTitle)
            if (auto title = m_library.customTitle(folder)) made->setRecordingTitle(std::move(title));
        // Cascades from the first visible editor met in the map: with that one at (100, 80), the
        // new window goes to (124, 104). The new editor is not in the map yet, so it cannot be
        // offset from itself.
        if (QWidget* window = made->window()) {
            for (const auto& [_, other] : m_editors.controllers) {
                QWidget* otherWindow = other->window();
                if (otherWindow && otherWindow->isVisible()) {
                    window->move(otherWindow->pos() + QPoint(kCascadeStep, kCascadeStep));
                    break;
                }
            }
        }
        // The raw pointer is taken before ownership moves into the map; the object stays where it
        // is, so the pointer still serves below.
        editor = made.get();
        m_editors.controllers[key] = std::move(made);
    }
    // Runs for an editor that was already open too, so asking for a folder again also updates the
    // recent list.
    m_settings.setRecentlyOpenedRecordings(recentList(folder, m_settings.recentlyOpenedRecordings()));
    becomeRegular();
    editor->showWindow();
    if (alert && editor->window()) alert->present(editor->window());
}

void AppWindows::showRecordings(std::function<void(const SessionFolder&)> onOpen) {
    if (!m_recordingsWindow) {
        m_recordingsWindow = m_factories.makeRecordings();
        if (!m_recordingsWindow) return;
        QPointer<AppWindows> self(this);
        m_recordingsWindow->onClose = [self] {
            if (!self) return;
            self->m_isRecordingsOpen = false;
            self->reevaluatePolicy();
        };
    }
    // Replaced on every call, while onClose is hooked once when the window is made.
    m_recordingsWindow->onOpen = std::move(onOpen);
    m_isRecordingsOpen = true;
    becomeRegular();
    m_recordingsWindow->showWindow();
}

void AppWindows::showSettings(std::optional<SettingsPane> pane, std::function<void()> onClose) {
    if (!m_settingsWindow) {
        QPointer<AppWindows> self(this);
        // The settings window gets a function, not a list, so each call sees the editors open at
        // that moment; once the registry is gone it answers an empty list.
        m_settingsWindow = m_factories.makeSettings([self] {
            return self ? self->openSessionFolders() : std::vector<SessionFolder>{};
        });
        if (!m_settingsWindow) return;
        m_settingsWindow->setMayStartCamera(m_mayPreviewCamera);
        m_settingsWindow->onClose = [self] {
            if (!self) return;
            self->m_isSettingsOpen = false;
            self->reevaluatePolicy();
            // The callback is taken out before it runs, so it fires once per showSettings, and one
            // that opens the settings again can store a new callback without losing it.
            if (auto callback = std::exchange(self->m_settingsOnClose, nullptr)) callback();
        };
    }
    // Showing the settings again before they close drops the earlier callback; just the latest one
    // runs.
    m_settingsOnClose = std::move(onClose);
    m_isSettingsOpen = true;
    becomeRegular();
    if (pane) m_settingsWindow->selectPane(*pane);
    m_settingsWindow->showWindow();
}

// Kept for a settings window made later, and passed on at once to one that already exists.
void AppWindows::setMayPreviewCamera(std::function<bool()> mayPreviewCamera) {
    m_mayPreviewCamera = std::move(mayPreviewCamera);
    if (m_settingsWindow) m_settingsWindow->setMayStartCamera(m_mayPreviewCamera);
}

void AppWindows::showOnboarding(std::function<void()> onFinish) {
    if (!m_onboardingWindow) {
        m_onboardingWindow = m_factories.makeOnboarding();
        if (!m_onboardingWindow) return;
    }
    m_onboardingWindow->onFinish = std::move(onFinish);
    QPointer<AppWindows> self(this);
    m_onboardingWindow->onClose = [self] {
        if (!self) return;
        self->m_isOnboardingOpen = false;
        self->reevaluatePolicy();
    };
    m_isOnboardingOpen = true;
    becomeRegular();
    m_onboardingWindow->showWindow();
}

// Shown without a parent window, unlike the alert of openEditor, which belongs to its editor.
void AppWindows::present(const AppAlert& alert) { alert.present(nullptr); }

QCoro::Task<> AppWindows::stopCameraPreview() {
    if (!m_settingsWindow) co_return;
    QCoro::Task<> released = m_settingsWindow->stopCameraPreview();
    co_await std::move(released);
}

}  // namespace norvale
