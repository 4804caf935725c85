#pragma once
// The strip between the preview and the timeline: the edit's summary (edited length, recorded
// length, export estimate) at the left, play/pause with the playhead time and running speed in
// the middle, the unsaved-edits indicator and the speed control at the right. The outer groups
// take equal shares of the width so that play stays centred. Only the time and the play button
// follow the playhead and shuttle; the summary follows the edits and the export settings. GUI
// thread; reads the model, which outlives it.

#include "session/AppSettings.h"

#include <QWidget>

#include <cstdint>

class QLabel;
class QToolButton;

namespace norvale {

class EditorModel;

class TransportBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    static constexpr int kTimeMinimumWidth = 56;

    // `speedControl` is placed in the trailing group; the bar takes it (null: an empty slot).
    explicit TransportBar(EditorModel& model, QWidget* speedControl = nullptr, QWidget* parent = nullptr);
    ~TransportBar() override;

    // The texts the bar shows.
    static QString speedText(float rate);
    static QString speedAccessibleText(float rate);
    // The estimate of the export for `editedSeconds` with the settings' export choices.
    static int64_t estimatedBytes(double editedSeconds, const AppSettings& settings);

    QString summaryText() const;
    QString timeText() const;
    QString shownSpeedText() const;
    QToolButton* playButton() const { return m_play; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* saveErrorIndicator() const { return m_saveError; }
    QLabel* editsNoticeIndicator() const { return m_editsNotice; }
    QWidget* summaryGroup() const { return m_summary; }
    QWidget* trailingGroup() const { return m_trailing; }
    QWidget* speedControl() const { return m_speedControl; }
    // Counts of refreshes, for checking that playhead updates leave the summary alone.
    int summaryRefreshCount() const { return m_summaryRefreshes; }

private:
    void refreshSummary();
    void refreshPlayhead();
    void refreshShuttle();
    void refreshSaveError();
    void refreshEditsNotice();

    EditorModel& m_model;   // not owned; outlives the bar
    AppSettings::ObserverId m_settingsObserver = 0;
    QWidget* m_summary;
    QLabel* m_position;
    QLabel* m_separator;
    QLabel* m_estimate;
    QToolButton* m_play;
    QLabel* m_time;
    QLabel* m_speed;
    QWidget* m_timeRow;
    QWidget* m_trailing;
    QLabel* m_saveError;
    QLabel* m_editsNotice = nullptr;   // owned through the widget tree
    QWidget* m_speedControl;
    int m_summaryRefreshes = 0;
};

}  // namespace norvale
