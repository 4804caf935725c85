#pragma once
// The handle of one running export: whoever holds it can cancel the run (the progress view's
// Cancel, closing the editor, quitting) and wait until it has really ended, with every file
// of the run removed. A coroutine cannot be cancelled from outside, so the run watches this
// handle's stop token. GUI thread.

#include "platform/core/Continuation.h"

#include <QCoro/QCoroTask>

#include <stop_token>
#include <vector>

namespace norvale {

class ExportTask {
public:
    // Asks the run to stop; it ends soon after with the cancellation.
    void cancel() { m_stop.request_stop(); }
    bool isCancelled() const { return m_stop.stop_requested(); }
    bool hasEnded() const { return m_ended; }
    std::stop_token stopToken() const { return m_stop.get_token(); }

    // Resumes once the run has ended (at once when it already has).
    QCoro::Task<> ended();

    // Called by the run's owner when the run is over.
    void markEnded();

private:
    std::stop_source m_stop;
    bool m_ended = false;
    std::vector<platform::Continuation<bool>> m_waiters;
};

}  // namespace norvale
