#pragma once
// The export sheet after a failed export: "Export failed" beside the warning symbol, the error's
// description selectable by mouse and keyboard, "Close" (Escape) and "Try again" (Return), which
// shows the options again with everything chosen kept and the planned name refreshed. GUI
// thread.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace norvale {

class ExportModel;

class ExportFailedView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSize = 18;

    // `model` is not owned and outlives the view; `dismiss` closes the sheet.
    ExportFailedView(ExportModel& model, QString message, std::function<void()> dismiss, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* tryAgainButton() const { return m_tryAgain; }

private:
    void tryAgain();

    ExportModel& m_model;   // not owned; outlives the view
    const std::function<void()> m_dismiss;
    QLabel* m_message;
    QPushButton* m_close;
    QPushButton* m_tryAgain;
};

}  // namespace norvale
