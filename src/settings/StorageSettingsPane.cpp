/*
 * Builds a settings page of two sections and keeps its widgets in step with the settings, the
 * recordings folder and the clean-up model. Clicks and picks go straight to those objects; their
 * signals and one settings observer then refresh the widgets through update() or the two narrower
 * methods it calls. Clean-up follows the model's state: a click asks for a count, the `confirming`
 * state opens a dialog, and the answer goes back as resetCleanup() and, if confirmed, cleanUp().
 * Because a refresh can run at any time, the dialog code has to bear being re-entered.
 */
#include "settings/StorageSettingsPane.h"

#include "export/FolderLabel.h"
#include "library/RecordingsFolder.h"
#include "library/SessionRetention.h"
#include "session/AppSettings.h"
#include "settings/RecordingSettingsPane.h"
#include "settings/SettingsSection.h"
#include "settings/StorageSettingsModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace norvale {

QString retentionLabel(int64_t days) {
    if (days < 1) return QStringLiteral("Never");
    // dayCount() brings the number and its unit, so 1 gives "Older than 1 day" and 30 gives "Older
    // than 30 days".
    return QStringLiteral("Older than ") + StorageSettingsModel::dayCount(days);
}

// Creates the widgets without their values, connects them, and fills them in with the closing
// update(). That call has to stay last, since it dereferences widgets from both sections.
StorageSettingsPane::StorageSettingsPane(StorageSettingsModel& model, RecordingsFolder& folder,
                                         std::function<void()> onFolderChange, QWidget* parent)
    : QWidget(parent), m_model(model), m_folder(folder), m_onFolderChange(std::move(onFolderChange)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    m_first = new SettingsSection({}, this);
    auto* folderRow = new QWidget(m_first);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(12);
    m_folderLabel = new FolderLabel(std::nullopt, folderRow);
    m_folderLabel->setObjectName(QStringLiteral("recordingsFolder"));
    folderLayout->addWidget(m_folderLabel, 1);
    m_choose = new QPushButton(tr("Choose…"), folderRow);
    m_choose->setObjectName(QStringLiteral("chooseRecordingsFolder"));
    folderLayout->addWidget(m_choose);
    m_show = new QPushButton(tr("Show in File Manager"), folderRow);
    m_show->setObjectName(QStringLiteral("showInFileManager"));
    folderLayout->addWidget(m_show);
    m_first->addRow(tr("Recordings folder"), folderRow);
    // Sets the two label pointers through its arguments; updateFolder() writes their texts later
    // and hides the row while there is no error.
    QWidget* warning = makeWarningLabel(&m_errorTitle, &m_errorDetail, m_first);
    warning->setObjectName(QStringLiteral("recordingsFolderError"));
    m_errorRow = m_first->addWideRow(warning);
    m_deleteAfterExport = new QCheckBox(tr("Delete the original recording after a successful export"));
    m_deleteAfterExport->setObjectName(QStringLiteral("deletesSessionAfterExport"));
    m_first->addWideRow(makeToggleRow(
        m_deleteAfterExport, tr("Keeps only the exported video, so you can’t edit that recording again."), m_first));
    column->addWidget(m_first);

    auto* second = new SettingsSection({}, this);
    m_retention = new QComboBox(second);
    m_retention->setObjectName(QStringLiteral("retention"));
    m_retention->setAccessibleName(tr("Delete recordings"));
    second->addRow(tr("Delete recordings"), m_retention);
    m_status = new QLabel(second);
    m_status->setObjectName(QStringLiteral("cleanupStatus"));
    m_status->setWordWrap(true);
    m_cleanUp = new QPushButton(tr("Clean up now"), second);
    m_cleanUp->setObjectName(QStringLiteral("cleanUpNow"));
    m_cleanUp->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    second->addRow(m_status, m_cleanUp);
    second->setFooter(tr("Clean-up skips recordings in progress, and recovered recordings you haven’t edited or exported "
                         "yet. Exported videos are never deleted."));
    column->addWidget(second);
    column->addStretch();

    connect(m_choose, &QPushButton::clicked, this, &StorageSettingsPane::choose);
    connect(m_show, &QPushButton::clicked, this, [this] { m_model.showInFinder(); });
    // `toggled` also fires when code changes the box, so update() has to block signals while it
    // sets it.
    connect(m_deleteAfterExport, &QCheckBox::toggled, this, [this](bool on) { m_model.settings().setDeletesSessionAfterExport(on); });
    // `activated` fires for the user's picks, not when update() refills the list, so a refresh
    // never writes a retention back.
    connect(m_retention, &QComboBox::activated, this, [this](int index) {
        m_model.settings().setSessionRetentionDays(m_retention->itemData(index).toLongLong());
    });
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // The outcome arrives through cleanupChanged.
    connect(m_cleanUp, &QPushButton::clicked, this, [this] { m_model.prepareCleanup(); });
    connect(&m_model, &StorageSettingsModel::sessionsDirectoryChanged, this, &StorageSettingsPane::updateFolder);
    connect(&m_model, &StorageSettingsModel::cleanupChanged, this, &StorageSettingsPane::updateCleanup);
    connect(&m_folder, &RecordingsFolder::stateChanged, this, &StorageSettingsPane::updateFolder);
    connect(&m_folder, &RecordingsFolder::choiceErrorChanged, this, &StorageSettingsPane::updateFolder);
    int64_t shownDays = m_model.settings().sessionRetentionDays();
    // The observer keeps its own copy of the last retention, so writing the same value again
    // leaves a confirmation alone. A real change, say from 30 to 7 days, drops it, because its
    // count was made for the old limit.
    m_observer = m_model.settings().addObserver([this, shownDays](AppSettings::Key key) mutable {
        if (key == AppSettings::Key::sessionRetentionDays && m_model.settings().sessionRetentionDays() != shownDays) {
            shownDays = m_model.settings().sessionRetentionDays();
            m_model.resetCleanup();
        }
        update();
    });
    update();
}

StorageSettingsPane::~StorageSettingsPane() {
    // The observer captures `this` and the settings outlive the pane, so it must go first.
    m_model.settings().removeObserver(m_observer);
    // The dialog is a child of the window, not of the pane, and would otherwise stay open after
    // it. The QPointer is null if the dialog is already gone, and deleting null does nothing.
    delete m_dialog;
}

bool StorageSettingsPane::isChoiceErrorShown() const { return m_folder.choiceError().has_value(); }

void StorageSettingsPane::update() {
    AppSettings& settings = m_model.settings();
    {
        const QSignalBlocker block(m_deleteAfterExport);
        m_deleteAfterExport->setChecked(settings.deletesSessionAfterExport());
    }
    {
        const QSignalBlocker block(m_retention);
        m_retention->clear();
        const int64_t days = settings.sessionRetentionDays();
        // The choices depend on the current value, so the list is rebuilt rather than just
        // reselected. Value and search key are both qlonglong, the type the `activated` handler
        // reads back.
        for (int64_t choice : SessionRetention::dayChoices(days)) m_retention->addItem(retentionLabel(choice), qlonglong(choice));
        m_retention->setCurrentIndex(m_retention->findData(qlonglong(days)));
    }
    updateFolder();
    updateCleanup();
}

void StorageSettingsPane::updateFolder() {
    const RecordingsFolder::State& state = m_folder.state();
    m_folderLabel->setPath(state.kind == RecordingsFolder::State::Kind::available
                               ? std::optional<QString>(QString::fromStdString(state.url.string()))
                               : std::nullopt);
    // Depends on the "Sessions" directory, not on the folder itself: before the first take the
    // path is shown while this button stays disabled.
    m_show->setEnabled(m_model.sessionsDirectory().has_value());
    const auto& error = m_folder.choiceError();
    m_errorTitle->setText(error ? description(*error) : QString());
    m_errorDetail->setText(error ? recoverySuggestion(*error) : QString());
    m_first->setRowVisible(m_errorRow, error.has_value());
}

void StorageSettingsPane::updateCleanup() {
    using Kind = StorageSettingsModel::Cleanup::Kind;
    const auto& cleanup = m_model.cleanup();
    switch (cleanup.kind) {
    case Kind::checking: m_status->setText(tr("Checking…")); break;
    case Kind::cleaning: m_status->setText(tr("Cleaning up…")); break;
    case Kind::finished: m_status->setText(cleanup.text); break;
    case Kind::idle:
    case Kind::confirming: m_status->setText({}); break;
    }
    // Disabled while a count or deletion runs, so a second one can't be started here, and when the
    // retention is "Never". After a finished run it is enabled again.
    m_cleanUp->setEnabled(m_model.settings().sessionRetentionDays() >= 1 && cleanup.kind != Kind::checking &&
                          cleanup.kind != Kind::cleaning);

    // update() also ends up here on any settings change, so an open dialog must not be opened
    // twice.
    if (cleanup.kind == Kind::confirming && !m_dialog) {
        auto* dialog = new QMessageBox(QMessageBox::Warning, m_model.confirmationTitle(),
                                       m_model.confirmationTitle(), QMessageBox::NoButton, window());
        dialog->setObjectName(QStringLiteral("cleanupConfirmation"));
        dialog->setInformativeText(tr("This can’t be undone. Exported videos aren’t affected."));
        QPushButton* remove = dialog->addButton(tr("Delete"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("delete"));
        QPushButton* cancel = dialog->addButton(tr("Cancel"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        // Return and Escape both land on Cancel; deleting takes a deliberate choice of the other
        // button.
        dialog->setDefaultButton(cancel);
        dialog->setEscapeButton(cancel);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QMessageBox::finished, this, [this, dialog, remove] {
            // Dismissed in any way: a pending confirmation ends first.
            const bool confirmed = dialog->clickedButton() == remove;
            // Cleared before resetCleanup(), whose change signal re-enters updateCleanup(); with
            // the pointer still set, that would call done() on this dialog a second time.
            m_dialog = nullptr;
            if (m_model.cleanup().kind == Kind::confirming) m_model.resetCleanup();
            if (confirmed) m_model.cleanUp();
        });
        m_dialog = dialog;
        dialog->open();
    } else if (cleanup.kind != Kind::confirming && m_dialog) {
        // The model left `confirming` by itself. done() emits `finished` synchronously, so the
        // pointer is cleared first; no button was clicked, so the handler doesn't start a
        // deletion.
        QMessageBox* dialog = m_dialog;
        m_dialog = nullptr;
        dialog->done(QMessageBox::Cancel);
    }
}

void StorageSettingsPane::choose() {
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while captures would die with this temporary lambda at the first suspension.
    [](QPointer<StorageSettingsPane> self) -> QCoro::Task<> {
        co_await self->m_folder.choose(self->window());
        // The pane may have been destroyed while the folder chooser was open.
        if (!self) co_return;
        // Runs whatever the choice came to, and before the callback, so that the model has looked
        // at the folder again by then.
        self->m_model.refresh();
        if (self->m_onFolderChange) self->m_onFolderChange();
    }(QPointer<StorageSettingsPane>(this));
}

}  // namespace norvale
