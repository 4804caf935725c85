/*
 * Owns the update framework, starts it on construction and answers its callbacks. Menu items
 * trigger checks through the framework, and its session callbacks retitle the items that still
 * exist.
 */
#include "app/Updater.h"

#include "platform/core/SerialQueue.h"

#include <QAction>

namespace norvale {

namespace {

const QString kCheckTitle = QStringLiteral("Check for Updates…");

}  // namespace

std::unique_ptr<Updater> Updater::makeIfConfigured(const AppInfo& info, const MakeFramework& makeFramework) {
    if (info.updatePublicKey.isEmpty() || !makeFramework) return nullptr;
    std::unique_ptr<UpdateFramework> framework = makeFramework();
    if (!framework) return nullptr;
    return std::make_unique<Updater>(std::move(framework));
}

Updater::Updater(std::unique_ptr<UpdateFramework> framework, QObject* parent)
    : QObject(parent), m_framework(std::move(framework)) {
    NORVALE_ASSERT_MAIN_THREAD();
    // The framework may call back from here on, before the creator can replace
    // mayCheckInBackground, so early questions get the default answer.
    m_framework->start(*this);
}

Updater::~Updater() = default;

QAction* Updater::makeMenuItem() {
    auto* item = new QAction(kCheckTitle);
    // With the updater as context, the connection ends with it; an item that outlives it does
    // nothing when triggered.
    connect(item, &QAction::triggered, this, [this] { m_framework->checkForUpdates(); });
    m_menuItems.emplace_back(item);
    return item;
}

std::vector<QAction*> Updater::menuItems() const {
    std::vector<QAction*> items;
    // An item deleted by its menu leaves a null pointer here, which is skipped.
    for (const QPointer<QAction>& item : m_menuItems)
        if (item) items.push_back(item);
    return items;
}

std::optional<UpdateCheckRefusal> Updater::mayPerformUpdateCheck(UpdateCheckKind kind) const {
    // Only scheduled checks can be refused; one the user asks for passes even during a take.
    if (kind == UpdateCheckKind::scheduledBackground && !mayCheckInBackground())
        return UpdateCheckRefusal{UpdateCheckRefusal::kUserCancelledCode, QStringLiteral("A recording is in progress.")};
    return std::nullopt;
}

void Updater::willHandleShowingUpdate(bool handledByStandardInterface, const QString& displayVersion) {
    if (!handledByStandardInterface) retitle(QStringLiteral("Update to Version ") + displayVersion + QStringLiteral("…"));
}

void Updater::updateSessionWillFinish() { retitle(kCheckTitle); }

void Updater::retitle(const QString& title) {
    for (QAction* item : menuItems()) item->setText(title);
}

}  // namespace norvale
