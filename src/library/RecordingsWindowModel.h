#pragma once
// The state and behaviour of the recordings window: the search text, the selected recordings,
// the one being renamed, a deletion waiting for confirmation and the alert showing. It turns the
// window's commands into calls on the library, on the deletion of chosen sessions and on the
// shell's RecordingsActions. Lives on the GUI thread for the whole run; observers hear of a
// field only when its value really changes.

#include "library/RecordingLibrary.h"
#include "library/RecordingSection.h"
#include "library/RecordingsActions.h"
#include "library/SessionRetention.h"
#include "platform/core/Continuation.h"
#include "session/AppAlert.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace norvale {

class RecordingsWindowModel final : public QObject {
    Q_OBJECT
public:
    using RecordingID = std::string;   // RecordingSummary::id()
    using IDs = std::set<RecordingID>;

    struct Deletion {
        std::vector<SessionFolder> folders;   // in list order
        QString title;
        QString message;
        friend bool operator==(const Deletion&, const Deletion&) = default;
    };

    // Deletes the chosen sessions and reports what happened; resumes on the GUI thread.
    using Deleter = std::function<platform::Continuation<SessionRetention::Report>(
        std::vector<SessionFolder> chosen, std::vector<SessionFolder> inUse, SessionRetention::HeldTest isRecording)>;

    // `library` is not owned and outlives the model. `deleter` none: SessionRetention's deletion
    // of chosen sessions on the thread pool.
    explicit RecordingsWindowModel(RecordingLibrary& library, Deleter deleter = {}, QObject* parent = nullptr);

    RecordingLibrary& library() const { return m_library; }

    const QString& searchText() const { return m_searchText; }
    void setSearchText(const QString& text);
    const IDs& selection() const { return m_selection; }
    void setSelection(const IDs& selection);
    const std::optional<RecordingID>& renamingID() const { return m_renamingID; }
    const QString& renameDraft() const { return m_renameDraft; }
    void setRenameDraft(const QString& draft);
    const std::optional<Deletion>& deletion() const { return m_deletion; }
    void setDeletion(const std::optional<Deletion>& deletion);
    const std::optional<AppAlert>& alert() const { return m_alert; }
    void setAlert(const std::optional<AppAlert>& alert);

    RecordingsActions actions;   // not observed

    // The recordings the search shows, grouped by day relative to `now`.
    std::vector<RecordingSection> sections(std::chrono::sys_seconds now) const;
    // The library's recordings that the search shows, in list order.
    std::vector<RecordingSummary> visibleRecordings() const;
    // The selected recordings that the search shows.
    IDs visibleSelection() const;
    // The listed recordings among `ids`, in list order; unknown ids are ignored.
    std::vector<RecordingSummary> recordings(const IDs& ids) const;

    void beginRename(const IDs& ids);
    void cancelRename();
    QCoro::Task<> commitRename();
    // Renames `id` to `draft` when it is still the recording being renamed; the second of two
    // commits of one rename does nothing.
    QCoro::Task<> rename(RecordingID id, QString draft);

    void open(const IDs& ids);
    void showInFinder(const IDs& ids);
    bool canRename(const IDs& ids) const;
    bool canOpenExport(const IDs& ids) const;
    void openExport(const IDs& ids);

    void requestDelete(const IDs& ids);
    QCoro::Task<> confirmDelete();

signals:
    void searchTextChanged();
    void selectionChanged();
    void renamingChanged();   // renamingID
    void renameDraftChanged();
    void deletionChanged();
    void alertChanged();

private:
    void setRenamingID(const std::optional<RecordingID>& id);

    RecordingLibrary& m_library;   // not owned; outlives this
    const Deleter m_deleter;
    QString m_searchText;
    IDs m_selection;
    std::optional<RecordingID> m_renamingID;
    QString m_renameDraft;
    std::optional<Deletion> m_deletion;
    std::optional<AppAlert> m_alert;
};

}  // namespace norvale
