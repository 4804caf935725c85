/*
 * Parks each coroutine that awaits the end of a run on a continuation, which markEnded() resumes.
 */
#include "export/ExportTask.h"

#include "platform/core/SerialQueue.h"

namespace norvale {

QCoro::Task<> ExportTask::ended() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (m_ended) co_return;
    platform::Continuation<bool> end;
    m_waiters.push_back(end);
    co_await end;
}

void ExportTask::markEnded() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_ended = true;
    // The list is emptied first, so a second call resumes nobody twice.
    for (const auto& waiter : std::exchange(m_waiters, {})) waiter.resume(true);
}

}  // namespace norvale
