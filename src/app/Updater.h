#pragma once
// The application's self-updater, for a build that ships a software-update framework and its
// key in the application's facts (AppInfo::updatePublicKey). Ours ships neither: distribution
// packages update Norvale, makeIfConfigured() gives none and no menu offers "Check for
// Updates…". The logic stays behind the UpdateFramework seam: the updater starts the framework,
// hands out the menu items and answers the framework's questions (no scheduled background
// check during a take, gentle reminders, a waiting update shown in the items' titles).
// GUI thread only.

#include "app/AppInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;

namespace norvale {

enum class UpdateCheckKind { scheduledBackground, userInitiated, informationOnly };

// Why a check was refused: the framework's "user cancelled" code and the reason.
struct UpdateCheckRefusal {
    static constexpr int kUserCancelledCode = 3072;
    int code = kUserCancelledCode;
    QString description;
    friend bool operator==(const UpdateCheckRefusal&, const UpdateCheckRefusal&) = default;
};

class Updater;

// What the updater needs of a software-update framework.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    // Creates and starts the framework's controller; it asks `delegate` its questions.
    virtual void start(Updater& delegate) = 0;
    // What "Check for Updates…" does.
    virtual void checkForUpdates() = 0;
};

class Updater final : public QObject {
    Q_OBJECT
public:
    using MakeFramework = std::function<std::unique_ptr<UpdateFramework>()>;

    // A started updater when `info` carries a non-empty update key and a framework is given;
    // none otherwise.
    static std::unique_ptr<Updater> makeIfConfigured(const AppInfo& info, const MakeFramework& makeFramework);

    // Starts the framework at once.
    explicit Updater(std::unique_ptr<UpdateFramework> framework, QObject* parent = nullptr);
    ~Updater() override;

    // Answers true until replaced; the application refuses background checks while a take runs.
    std::function<bool()> mayCheckInBackground = [] { return true; };

    // A new "Check for Updates…" item that checks through the framework; kept and retitled
    // with the others. The caller's menu owns it.
    QAction* makeMenuItem();
    std::vector<QAction*> menuItems() const;

    // The framework's questions.
    std::optional<UpdateCheckRefusal> mayPerformUpdateCheck(UpdateCheckKind kind) const;
    bool supportsGentleScheduledUpdateReminders() const { return true; }
    bool shouldHandleShowingScheduledUpdate(bool immediateFocus) const { return immediateFocus; }
    // `handledByStandardInterface` false: the application shows it (in its items' titles).
    void willHandleShowingUpdate(bool handledByStandardInterface, const QString& displayVersion);
    void updateSessionWillFinish();

private:
    void retitle(const QString& title);

    const std::unique_ptr<UpdateFramework> m_framework;
    std::vector<QPointer<QAction>> m_menuItems;
};

}  // namespace norvale
