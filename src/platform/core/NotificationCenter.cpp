/*
 * Registrations sit in one mutex-guarded list that posting threads and the GUI thread share.
 * post() first collects the tokens that match at that moment, then delivers by token, directly on
 * the GUI thread or through a task queued there. The lock is held for lookups and list edits but
 * not while a handler runs, so a handler can add, remove or post without deadlocking.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/MainThreadScheduler.h"
#include "platform/core/SerialQueue.h"

#include <mutex>
#include <vector>

namespace norvale::platform {

struct NotificationCenter::State {
    struct Entry {
        Token token;
        QString name;
        const void* object;
        std::shared_ptr<const Handler> handler;
    };

    mutable std::mutex mutex;
    std::vector<Entry> entries;   // guarded by mutex, in registration order
    Token nextToken = 1;          // guarded by mutex

    std::vector<Token> matching(const Notification& n) const {
        std::lock_guard lock(mutex);
        std::vector<Token> tokens;
        for (const Entry& e : entries) {
            // A null e.object accepts any sender, but an observer bound to one object does not
            // hear a post whose object is null.
            if (e.name == n.name && (!e.object || e.object == n.object)) tokens.push_back(e.token);
        }
        return tokens;
    }

    std::shared_ptr<const Handler> handlerFor(Token token) const {
        std::lock_guard lock(mutex);
        for (const Entry& e : entries) {
            if (e.token == token) return e.handler;
        }
        return nullptr;
    }

    // GUI thread. Each handler is looked up again right before its call, so one handler may
    // remove another (or itself) and the removed one is not called.
    void deliver(const Notification& n, const std::vector<Token>& tokens) const {
        for (Token token : tokens) {
            // The shared pointer keeps the handler alive through its call, even when the handler
            // removes itself and its entry is erased.
            if (auto handler = handlerFor(token)) (*handler)(n);
        }
    }
};

NotificationCenter::NotificationCenter() : m_state(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object, Handler handler) {
    std::lock_guard lock(m_state->mutex);
    // Tokens count up and are not reused, so a token collected before a removal cannot reach a
    // later observer.
    const Token token = m_state->nextToken++;
    m_state->entries.push_back({token, name, object, std::make_shared<const Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->entries, [token](const State::Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Token> tokens = m_state->matching(notification);
    if (tokens.empty()) return;
    if (isMainThread()) {
        m_state->deliver(notification, tokens);
        return;
    }
    // The task owns copies of the notification and tokens because the caller's may be gone when it
    // runs. Observers added in the meantime are not in the list and miss this notification.
    postToMainThread([weak = std::weak_ptr<State>(m_state), notification, tokens = std::move(tokens)] {
        if (auto state = weak.lock()) state->deliver(notification, tokens);
    });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->entries.size();
}

}  // namespace norvale::platform
