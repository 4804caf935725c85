#pragma once
// The desktop's Reduce Motion and Increase Contrast preferences, read from the desktop's
// settings through the settings portal when one runs; both off where the desktop has none.
// Shared by every view that animates or draws strokes. GUI thread.

#include <QObject>

#include <memory>

namespace norvale::platform {

class AccessibilityPrefs : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool reduceMotion() const = 0;
    virtual bool increaseContrast() const = 0;

signals:
    // Either preference changed.
    void changed();
};

// Asks the portal on the session bus without waiting; the preferences read as off until it
// answers, and follow its change signal afterwards.
std::unique_ptr<AccessibilityPrefs> makeDesktopAccessibilityPrefs(QObject* parent = nullptr);

class FakeAccessibilityPrefs final : public AccessibilityPrefs {
    Q_OBJECT

public:
    using AccessibilityPrefs::AccessibilityPrefs;
    bool reduceMotion() const override { return m_reduceMotion; }
    bool increaseContrast() const override { return m_increaseContrast; }
    void set(bool reduceMotion, bool increaseContrast) {
        if (reduceMotion == m_reduceMotion && increaseContrast == m_increaseContrast) return;
        m_reduceMotion = reduceMotion;
        m_increaseContrast = increaseContrast;
        emit changed();
    }

private:
    bool m_reduceMotion = false;
    bool m_increaseContrast = false;
};

}  // namespace norvale::platform
