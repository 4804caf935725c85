// The edit pipeline, debounced saving, the status written into "session.json", the export
// sheet's end and closing.

#include "editor/EditorModel.h"

#include "platform/core/MainThreadScheduler.h"

#include <mutex>

namespace norvale {

using namespace platform;

// Puts a new edit list into the model and player, then writes it once a pause in editing has
// passed. Undo comes back through applyEdits into the same installEdits, so it is saved and made
// undoable like a fresh edit. A write's completion first stores its failure text in the shared
// WriteOutcomes, then posts to the main thread, where a failure raises the flag that makes the
// next saveNow try again. Closing saves, drains the writer's queue and only then sets m_closed,
// after which late callbacks do nothing.
struct EditorModel::WriteOutcomes {
    std::mutex mutex;
    std::optional<QString> edits;         // guarded by mutex
    std::optional<QString> bubbleEdits;   // guarded by mutex
    std::optional<QString> manifest;      // guarded by mutex
};

namespace {

// No error gives no text, so storing the result of a successful write also erases an earlier
// failure.
std::optional<QString> errorText(const std::optional<SessionFileError>& error) {
    if (!error) return std::nullopt;
    return QString::fromStdString(description(*error));
}

// Asked of the manifest in memory by markEdited and of the stored one in writeStatusEdited, so
// both follow one rule.
bool statusNeedsEdited(SessionManifest::Status status) {
    return status == SessionManifest::Status::finalised || status == SessionManifest::Status::recovered;
}

}  // namespace

// Completions share ownership of the result, so one that runs after the model is gone still has
// somewhere to write.
std::shared_ptr<EditorModel::WriteOutcomes> EditorModel::makeWriteOutcomes() { return std::make_shared<WriteOutcomes>(); }

// Checks nothing itself: whatever list arrives is shown, saved and made undoable.
void EditorModel::installEdits(EditDecisionList edits, const QString& actionName) {
    NORVALE_ASSERT_MAIN_THREAD();
    EditDecisionList previous = *m_edits;
    m_edits.set(std::move(edits));
    if (m_playback) m_playback->update(*m_edits);
    // Must be set before the timer fires, because saveNow skips the list without it.
    m_hasUnsavedEdits = true;
    scheduleSave();
    markEdited();
    registerUndo(std::move(previous), actionName);
}

// The action keeps the whole previous list. Going from A to B stores A; undoing calls applyEdits,
// which registers B in turn and so provides the redo.
void EditorModel::registerUndo(EditDecisionList previous, const QString& actionName) {
    if (!m_undoManager || m_closed) return;
    m_undoManager->registerUndo<EditorModel>(this, [previous = std::move(previous), actionName](EditorModel& model) {
        model.applyEdits(previous, actionName);
    });
    m_undoManager->setActionName(actionName);
}

void EditorModel::applyEdits(const EditDecisionList& edits, const QString& actionName) {
    NORVALE_ASSERT_MAIN_THREAD();
    // An undo ends any drag bookkeeping; no length check, so an undo always restores.
    m_trimDragStart.reset();
    m_volumeChangeStart.reset();
    installEdits(edits, actionName);
}

// Each call replaces the pending timer, so edits closer together than m_saveDelayNs end in one
// write after the last of them.
void EditorModel::scheduleSave() {
    m_saveTask.cancel();
    QPointer<EditorModel> self(this);
    m_saveTask = m_scheduler.after(m_saveDelayNs, [self] {
        if (self && !self->m_closed) self->saveNow();
    });
}

// Cancels the timer first, so an early call leaves no second save behind. It hands the writes over
// without waiting; a caller that needs them finished drains the queue.
void EditorModel::saveNow() {
    NORVALE_ASSERT_MAIN_THREAD();
    m_saveTask.cancel();
    m_saveTask = {};
    if (*m_isSessionDeleted) return;
    QPointer<EditorModel> self(this);
    const auto outcomes = m_writeOutcomes;
    if (m_hasUnsavedEdits) {
        // Lowered before the write is handed over, so an edit made while it runs raises the flag
        // again and is not mistaken for saved.
        m_hasUnsavedEdits = false;
        m_writer->save(*m_edits, [self, outcomes](const std::optional<SessionFileError>& error) {
            const std::optional<QString> failure = errorText(error);
            {
                // Stored here and not in the posted lambda, because close() reads it right after
                // draining, before posted work gets its turn.
                std::lock_guard lock(outcomes->mutex);
                outcomes->edits = failure;
            }
            postToMainThread([self, failure] {
                if (!self || self->m_closed) return;
                if (failure) self->m_hasUnsavedEdits = true;
                self->m_saveError.set(failure);
            });
        });
    }
    if (m_hasUnsavedBubbleEdits) {
        m_hasUnsavedBubbleEdits = false;
        // A missing track and a track without edits both hand over an empty value; the write is
        // not skipped.
        std::optional<BubbleEdits> bubbleEdits = m_bubbleTrack ? m_bubbleTrack->edits : std::nullopt;
        m_writer->save(std::move(bubbleEdits), [self, outcomes](const std::optional<SessionFileError>& error) {
            const std::optional<QString> failure = errorText(error);
            {
                std::lock_guard lock(outcomes->mutex);
                outcomes->bubbleEdits = failure;
            }
            postToMainThread([self, failure] {
                if (!self || self->m_closed) return;
                if (failure) self->m_hasUnsavedBubbleEdits = true;
                self->m_saveError.set(failure);
            });
        });
    }
    // A status write that failed is written again, or the session would stay "finalised".
    if (m_statusWritePending) writeStatusEdited();
}

// The manifest in memory changes at once. Later edits then find the status already edited and
// cause no further manifest write.
void EditorModel::markEdited() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_manifest.value() || !statusNeedsEdited(m_manifest.value()->status)) return;
    SessionManifest manifest = *m_manifest.value();
    manifest.status = SessionManifest::Status::edited;
    m_manifest.set(std::move(manifest));
    writeStatusEdited();
}

// Alters the stored manifest through a function instead of sending the copy in memory, so its
// other fields stay as the file has them.
void EditorModel::writeStatusEdited() {
    m_statusWritePending = false;
    QPointer<EditorModel> self(this);
    const auto outcomes = m_writeOutcomes;
    m_writer->updateManifest(
        [](SessionManifest& stored) {
            // The file's own status decides: an exported session stays exported.
            if (statusNeedsEdited(stored.status)) stored.status = SessionManifest::Status::edited;
        },
        [self, outcomes](const std::optional<SessionFileError>& error) {
            const std::optional<QString> failure = errorText(error);
            {
                std::lock_guard lock(outcomes->mutex);
                outcomes->manifest = failure;
            }
            postToMainThread([self, failure] {
                if (!self || self->m_closed) return;
                if (failure) {
                    self->m_statusWritePending = true;
                    self->m_saveError.set(failure);
                } else if (self->onSessionChange) {
                    self->onSessionChange();
                }
            });
        });
}

// canExport refuses while m_export is set, so passing null is what allows the next export.
void EditorModel::setExport(std::shared_ptr<ExportModel> exportModel) {
    m_export = std::move(exportModel);
    emit exportChanged();
}

void EditorModel::exportSheetDidDismiss() {
    setExport(nullptr);
    // Closing waits for the sheet to go, since the deletion happens while it may still be up.
    if (*m_isSessionDeleted && onRequestClose) onRequestClose();
}

void EditorModel::detachPlayback() {
    if (m_playback) {
        // The callbacks go before invalidate(), so nothing the player reports while shutting down
        // reaches the model.
        m_playback->onTimeChange = nullptr;
        m_playback->onRateChange = nullptr;
        m_playback->onStateChange = nullptr;
        m_playback->invalidate();
    }
    m_playback.reset();
    emit playbackChanged();
    m_shuttle.rate = 0;
    emit shuttleChanged();
    refreshFramingCameraFrame();
}

std::optional<QString> EditorModel::close() {
    NORVALE_ASSERT_MAIN_THREAD();
    // A window closed with a trim handle held (its release lost) keeps the drag as one step;
    // otherwise the half-trimmed list would be saved with no step to undo it.
    if (m_trimDragStart) endTrimDrag(m_trimDragEdge);
    saveNow();
    // Blocks until every write handed over so far has run, so nothing is lost with the window.
    m_writer->queue().drain();
    m_closed = true;
    m_saveTask.cancel();
    m_loadStop.request_stop();
    m_waveformStop.request_stop();
    m_thumbnailStop.request_stop();
    if (m_export && m_seams.cancelExport) m_seams.cancelExport(*m_export);
    detachPlayback();
    // The manager would otherwise keep actions that target a closed model.
    if (m_undoManager) m_undoManager->removeAllActions(this);
    return lastWriteFailure();
}

// Reports one failure, edits before bubble edits before manifest. Each field holds its latest
// outcome, so a failure followed by a successful retry is not reported.
std::optional<QString> EditorModel::lastWriteFailure() const {
    std::lock_guard lock(m_writeOutcomes->mutex);
    if (m_writeOutcomes->edits) return m_writeOutcomes->edits;
    if (m_writeOutcomes->bubbleEdits) return m_writeOutcomes->bubbleEdits;
    return m_writeOutcomes->manifest;
}

}  // namespace norvale
