#pragma once
// A process-wide hub of named notifications: anyone may post from any thread; observers are
// called on the GUI thread. A notification posted on the GUI thread reaches its observers before
// post() returns; one posted elsewhere is queued to the GUI thread and never blocks the poster.
// An observer removed before a queued delivery runs is not called.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

namespace norvale::platform {

struct Notification {
    QString name;
    const void* object = nullptr;   // the sender, compared by address only; never dereferenced
    QVariantMap userInfo;
};

class NotificationCenter {
public:
    using Token = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Observes `name` from `object`, or from any sender when `object` is null.
    Token addObserver(const QString& name, const void* object, Handler handler);
    void removeObserver(Token token);
    void post(const Notification& notification);
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});

    size_t observerCount() const;

private:
    struct State;
    // Shared with queued deliveries, so a center destroyed before they run is simply gone.
    std::shared_ptr<State> m_state;
};

}  // namespace norvale::platform
