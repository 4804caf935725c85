#pragma once
// Ties observations of named notifications to the lifetime of the object that owns this: the
// owner keeps it in a field and drops it to stop observing. Made, used and released on the GUI
// thread; the handler runs there too.

#include "platform/core/NotificationCenter.h"

#include <QString>

#include <vector>

namespace norvale {

class NotificationObserver final {
public:
    // One observation per name, in list order; an empty list observes nothing. `object` null
    // means notifications from any sender.
    NotificationObserver(const std::vector<QString>& names, const void* object, platform::NotificationCenter& center,
                         platform::NotificationCenter::Handler handler);
    // Removes every observation, in registration order.
    ~NotificationObserver();
    NotificationObserver(const NotificationObserver&) = delete;
    NotificationObserver& operator=(const NotificationObserver&) = delete;

private:
    platform::NotificationCenter& m_center;   // not owned; outlives this
    std::vector<platform::NotificationCenter::Token> m_tokens;
};

}  // namespace norvale
