#pragma once
// The export sheet while an export runs: "Exporting “name”" on at most two lines, a bar with the
// stage and the percentage, and "Cancel" (Escape), which stops the model's running export and
// nothing else (the model then returns to its options). Shows the model; owns nothing of the
// export. GUI thread.

#include "export/ExportProgress.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace norvale {

class ExportModel;
class LineLimitedLabel;

class ExportProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarSteps = 1000;

    // `model` is not owned and outlives the view.
    ExportProgressView(ExportModel& model, double fraction, ExportProgress::Stage stage, QWidget* parent = nullptr);

    // The phase's newer values.
    void setProgress(double fraction, ExportProgress::Stage stage);

    QString headline() const;
    QString stageText() const;
    QString percentText() const;
    QPushButton* cancelButton() const { return m_cancel; }
    QProgressBar* bar() const { return m_bar; }

private:
    void cancel();

    ExportModel& m_model;   // not owned; outlives the view
    LineLimitedLabel* m_headline;
    QLabel* m_stage;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QPushButton* m_cancel;
};

}  // namespace norvale
