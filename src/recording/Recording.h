#pragma once
// What the take flow and the coordinator need of a running take. Every operation is called from
// the GUI thread; the asynchronous ones resume their caller there. The one implementation is
// RecordingSession.

#include "platform/core/EventChannel.h"
#include "platform/core/Expected.h"
#include "platform/core/Geometry.h"
#include "platform/core/MediaTime.h"
#include "recording/RecordingClock.h"
#include "recording/RecordingError.h"
#include "recording/RecordingEvent.h"
#include "session/StopReason.h"
#include "recording/TaskCancelled.h"
#include "session/BubbleSnapshot.h"
#include "session/SessionFolder.h"
#include "session/SessionManifest.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

namespace norvale {

class Recording {
public:
    // Why a preparation did not end prepared: an error, or a discard that arrived meanwhile.
    using PrepareError = std::variant<RecordingError, TaskCancelled>;
    using PrepareResult = platform::Expected<void, PrepareError>;
    using StopResult = platform::Expected<SessionManifest, RecordingError>;

    virtual ~Recording() = default;

    virtual const SessionFolder& folder() const = 0;
    // Warnings raised and resolved, and stops the engine decided; finished when the take is
    // discarded or finalised. One consumer.
    virtual platform::EventChannel<RecordingEvent> events() const = 0;
    // Opens every writer and starts the screen stream; afterwards the take can start at once.
    virtual QCoro::Task<PrepareResult> prepare() = 0;
    // Starts the take now; the anchor, the host time of recording time zero. Nothing when the
    // take is not prepared: then nothing starts.
    virtual std::optional<platform::MediaTime> start() = 0;
    // The clock after the change, or nothing when nothing changed.
    virtual std::optional<RecordingClock> pause() = 0;
    virtual std::optional<RecordingClock> resume() = 0;
    // Ends the take; with `notify` the stop is also reported as a `stopped` event.
    virtual QCoro::Task<StopResult> stop(StopReason reason, bool notify) = 0;
    // Abandons the take and deletes its folder.
    virtual QCoro::Task<> discard() = 0;
    virtual void setOnRecordedSpace(bool onSpace) = 0;
    virtual void recordBubble(const BubbleSnapshot& snapshot) = 0;
    virtual void updateScreenRect(const platform::Rect& rect) = 0;
    virtual void reapplyContentFilter() = 0;
};

}  // namespace norvale
