/*
 * Registers one handler for several notification names and keeps the returned tokens, which the
 * destructor hands back to the same center, so that center must still exist then.
 */
#include "session/NotificationObserver.h"

#include "platform/core/SerialQueue.h"

namespace norvale {

NotificationObserver::NotificationObserver(const std::vector<QString>& names, const void* object,
                                           platform::NotificationCenter& center,
                                           platform::NotificationCenter::Handler handler)
    : m_center(center) {
    NORVALE_ASSERT_MAIN_THREAD();
    for (const QString& name : names) m_tokens.push_back(m_center.addObserver(name, object, handler));
}

NotificationObserver::~NotificationObserver() {
    NORVALE_ASSERT_MAIN_THREAD();
    for (auto token : m_tokens) m_center.removeObserver(token);
}

}  // namespace norvale
