/*
 * Holds the window's state (search text, selection, open rename, pending deletion, alert) and
 * carries out the commands on it. The setters ignore an equal value and signal after storing, so a
 * listener is told of real changes and reads the new value. Commands look their ids up in the
 * library afresh, which drops the ones that have gone. Renaming and deleting are coroutines: they
 * clear their pending state before waiting, and check that the model still exists before using it
 * afterwards. Deletion takes two calls, requestDelete() to build the question and confirmDelete()
 * to act on it.
 */
#include "library/RecordingsWindowModel.h"

#include "library/RecordingSearch.h"
#include "platform/core/Logger.h"
#include "platform/core/SerialQueue.h"
#include "platform/desktop/Workspace.h"

#include <QPointer>

#include <utility>

namespace norvale {

namespace {

// The keys are matched against recording ids further down, so folderKey() and
// RecordingSummary::id() must agree for the same session.
std::set<std::string> keysOf(const std::vector<SessionFolder>& folders) {
    std::set<std::string> keys;
    for (const SessionFolder& folder : folders) keys.insert(folderKey(folder));
    return keys;
}

// Plain joining instead of arg() keeps a title that itself contains "%1" as it is. The callers
// supply the quotation marks and spaces.
QString quoted(const QString& before, const QString& title, const QString& after) {
    return before + title + after;
}

}  // namespace

void RecordingsActions::revealInFileManager(const std::vector<SessionFolder>& folders) {
    const std::unique_ptr<platform::Workspace> workspace = platform::makeSystemWorkspace();
    for (const SessionFolder& folder : folders)
        workspace->revealInFileManager(QString::fromStdString(folder.url.string()));
}

// An empty deleter selects SessionRetention's background deletion; one passed in replaces it and
// gets the same three arguments.
RecordingsWindowModel::RecordingsWindowModel(RecordingLibrary& library, Deleter deleter, QObject* parent)
    : QObject(parent),
      m_library(library),
      m_deleter(deleter ? std::move(deleter)
                        : Deleter([](std::vector<SessionFolder> chosen, std::vector<SessionFolder> inUse,
                                     SessionRetention::HeldTest isRecording) {
                              return SessionRetention::deleteChosenInBackground(std::move(chosen), std::move(inUse),
                                                                                std::move(isRecording));
                          })) {}

// The selection isn't changed here; visibleSelection() narrows it to what the search shows.
void RecordingsWindowModel::setSearchText(const QString& text) {
    if (text == m_searchText) return;
    m_searchText = text;
    emit searchTextChanged();
}

void RecordingsWindowModel::setSelection(const IDs& selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    emit selectionChanged();
}

void RecordingsWindowModel::setRenamingID(const std::optional<RecordingID>& id) {
    if (id == m_renamingID) return;
    m_renamingID = id;
    emit renamingChanged();
}

void RecordingsWindowModel::setRenameDraft(const QString& draft) {
    if (draft == m_renameDraft) return;
    m_renameDraft = draft;
    emit renameDraftChanged();
}

void RecordingsWindowModel::setDeletion(const std::optional<Deletion>& deletion) {
    if (deletion == m_deletion) return;
    m_deletion = deletion;
    emit deletionChanged();
}

void RecordingsWindowModel::setAlert(const std::optional<AppAlert>& alert) {
    if (alert == m_alert) return;
    m_alert = alert;
    emit alertChanged();
}

std::vector<RecordingSection> RecordingsWindowModel::sections(std::chrono::sys_seconds now) const {
    return groupRecordingsByDay(visibleRecordings(), now, RecordingDateFormat::current());
}

std::vector<RecordingSummary> RecordingsWindowModel::visibleRecordings() const {
    return filterRecordings(m_library.recordings(), m_searchText);
}

// With a and b selected and a search that shows b and c, the result is b alone.
RecordingsWindowModel::IDs RecordingsWindowModel::visibleSelection() const {
    IDs visible;
    for (const RecordingSummary& r : visibleRecordings())
        if (m_selection.count(r.id())) visible.insert(r.id());
    return visible;
}

// Ignores the search and returns the matches in the library's order, not in that of the ids;
// unknown ids are left out.
std::vector<RecordingSummary> RecordingsWindowModel::recordings(const IDs& ids) const {
    std::vector<RecordingSummary> found;
    for (const RecordingSummary& r : m_library.recordings())
        if (ids.count(r.id())) found.push_back(r);
    return found;
}

// The ids are counted before the lookup, so two ids don't qualify even if one of them has gone.
bool RecordingsWindowModel::canRename(const IDs& ids) const { return ids.size() == 1 && !recordings(ids).empty(); }

void RecordingsWindowModel::beginRename(const IDs& ids) {
    NORVALE_ASSERT_MAIN_THREAD();
    if (ids.size() != 1) return;
    const std::vector<RecordingSummary> found = recordings(ids);
    if (found.empty()) return;
    setSelection(ids);
    // The draft is set before the id, so a listener to renamingChanged already finds the
    // recording's title in it.
    setRenameDraft(found.front().title);
    setRenamingID(found.front().id());
}

// The old draft stays behind; beginRename() overwrites it before the next rename opens.
void RecordingsWindowModel::cancelRename() { setRenamingID(std::nullopt); }

QCoro::Task<> RecordingsWindowModel::commitRename() {
    if (!m_renamingID) co_return;
    // Named: this compiler destroys the temporaries of a co_await expression twice.
    QCoro::Task<> renaming = rename(*m_renamingID, m_renameDraft);
    co_await std::move(renaming);
}

// Both arguments are copies, because the coroutine can outlive the call and clears m_renamingID,
// the source of the id, itself.
QCoro::Task<> RecordingsWindowModel::rename(RecordingID id, QString draft) {
    NORVALE_ASSERT_MAIN_THREAD();
    // A late commit for a row that is no longer being renamed ends here.
    if (m_renamingID != id) co_return;
    // Cleared before the write, so the Return and focus-out commits of one rename write once.
    setRenamingID(std::nullopt);
    const std::vector<RecordingSummary> found = recordings({id});
    if (found.empty()) co_return;
    const RecordingSummary recording = found.front();
    const QPointer<RecordingsWindowModel> self(this);
    auto renaming = m_library.rename(recording.folder, draft);
    const auto result = co_await std::move(renaming);
    // The model may have been destroyed during the write; from here on its members may be used
    // just when self is still set.
    if (!self) co_return;
    if (result) {
        // A success can carry an empty value, and then didRename isn't called.
        if (result.value()) actions.didRename(recording.folder, *result.value());
        co_return;
    }
    const QString reason = description(result.error());
    platform::logError(lcApp(), QStringLiteral("Couldn’t rename %1: %2")
                                  .arg(QString::fromStdString(recording.folder.url.filename().string()), reason));
    setAlert(AppAlert{quoted(QStringLiteral("“"), recording.title, QStringLiteral("” couldn’t be renamed.")), reason});
}

void RecordingsWindowModel::open(const IDs& ids) {
    for (const RecordingSummary& r : recordings(ids)) actions.open(r.folder);
}

void RecordingsWindowModel::showInFinder(const IDs& ids) {
    std::vector<SessionFolder> folders;
    for (const RecordingSummary& r : recordings(ids)) folders.push_back(r.folder);
    if (folders.empty()) return;
    actions.showInFinder(folders);
}

bool RecordingsWindowModel::canOpenExport(const IDs& ids) const {
    if (ids.size() != 1) return false;
    const std::vector<RecordingSummary> found = recordings(ids);
    return !found.empty() && found.front().hasExport();
}

void RecordingsWindowModel::openExport(const IDs& ids) {
    // This check also guarantees a match, so the front() below has an element.
    if (!canOpenExport(ids)) return;
    if (actions.openExport(recordings(ids).front())) return;
    setAlert(AppAlert{QStringLiteral("The exported video can’t be found."),
                      QStringLiteral("It may have been moved, renamed or deleted, or its disk isn’t connected.")});
}

void RecordingsWindowModel::requestDelete(const IDs& ids) {
    NORVALE_ASSERT_MAIN_THREAD();
    const std::vector<RecordingSummary> chosen = recordings(ids);
    if (chosen.empty()) return;
    const std::set<std::string> inUse = keysOf(actions.sessionsInUse());
    std::vector<RecordingSummary> open, deletable;
    // If a, b and c are chosen and b is in use, open gets b and deletable gets a and c. The title
    // then asks to delete 2 recordings, and the message adds that b is kept.
    for (const RecordingSummary& r : chosen) (inUse.count(r.id()) ? open : deletable).push_back(r);

    // With nothing left to delete, an alert explains why and no confirmation is raised.
    if (deletable.empty()) {
        if (open.size() == 1)
            setAlert(AppAlert{quoted(QStringLiteral("“"), open.front().title, QStringLiteral("” is open in the editor.")),
                              QStringLiteral("Close its window, then delete it.")});
        else
            setAlert(AppAlert{QStringLiteral("These recordings are open in the editor."),
                              QStringLiteral("Close their windows, then delete them.")});
        return;
    }

    Deletion deletion;
    for (const RecordingSummary& r : deletable) deletion.folders.push_back(r.folder);
    deletion.title = deletable.size() == 1
                         ? quoted(QStringLiteral("Delete “"), deletable.front().title, QStringLiteral("”?"))
                         : QStringLiteral("Delete %1 recordings?").arg(deletable.size());
    deletion.message = QStringLiteral("This can’t be undone. Exported videos aren’t affected.");
    if (open.size() == 1)
        deletion.message +=
            quoted(QStringLiteral(" “"), open.front().title, QStringLiteral("” is open in the editor, so it’s kept."));
    else if (open.size() > 1)
        deletion.message += QStringLiteral(" %1 recordings open in the editor are kept.").arg(open.size());
    setDeletion(deletion);
}

QCoro::Task<> RecordingsWindowModel::confirmDelete() {
    NORVALE_ASSERT_MAIN_THREAD();
    if (!m_deletion) co_return;
    // Copied first, since the next line destroys the stored deletion. Clearing it before the wait
    // makes a second confirm return at once.
    const std::vector<SessionFolder> folders = m_deletion->folders;
    setDeletion(std::nullopt);
    // Asked again: a session opened while the confirmation showed is spared.
    const std::vector<SessionFolder> inUse = actions.sessionsInUse();
    const QPointer<RecordingsWindowModel> self(this);
    const platform::Continuation<SessionRetention::Report> pending = m_deleter(folders, inUse, m_library.isRecording());
    const std::optional<SessionRetention::Report> finished = co_await pending;
    if (!self) co_return;
    // A wait that ends without a report counts as an empty one: nothing is removed and no alert
    // appears.
    const SessionRetention::Report report = finished.value_or(SessionRetention::Report{});

    m_library.remove(report.deleted);
    const std::set<std::string> deleted = keysOf(report.deleted);
    IDs remaining;
    // The selection is read after the wait, so changes made meanwhile count. Just the deleted ids
    // leave it; recordings that failed or were kept stay selected.
    for (const RecordingID& id : m_selection)
        if (!deleted.count(id)) remaining.insert(id);
    setSelection(remaining);

    // There is one alert at most. Failures take precedence over kept recordings, and of several
    // failures the first is described.
    if (!report.failures.empty()) {
        setAlert(AppAlert::fromTexts({description(report.failures.front()), std::nullopt,
                                      recoverySuggestion(report.failures.front())}));
    } else if (!report.kept.empty()) {
        const QString title = report.kept.size() == 1 ? QStringLiteral("A recording was kept.")
                                                      : QStringLiteral("%1 recordings were kept.").arg(report.kept.size());
        setAlert(AppAlert{title, QStringLiteral("A recording that’s open in the editor or being recorded can’t be deleted.")});
    }
}

}  // namespace norvale
