#pragma once
// A system tray on the test's X display: a trayer process that the test starts and stops, at
// the top right of the primary monitor, on a plain light panel (kPanelColor) so what it hosts
// can be told apart in a screenshot. It reserves no screen space, so other windows keep their
// places. A test that starts one holds the display (test-resources: x11-desktop).

#include <QProcess>
#include <QRgb>

namespace norvale::testing {

class TrayHost {
public:
    static constexpr QRgb kPanelColor = 0xffd8d8d8;
    static constexpr int kHeight = 32;   // pixels

    TrayHost() {
        m_process.start("trayer", {"--edge", "top", "--align", "right", "--monitor", "primary", "--widthtype", "request",
                                   "--height", QString::number(kHeight), "--SetDockType", "true", "--SetPartialStrut",
                                   "false", "--transparent", "true", "--alpha", "0", "--tint", "0xd8d8d8"});
        m_process.waitForStarted();
    }
    ~TrayHost() { stop(); }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    // Ends the tray; its icons lose their host.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

}  // namespace norvale::testing
