#pragma once
// Spoken announcements for screen-reader users. Qt has no announcement request, so the text is
// offered as a best-effort accessibility alert on the widget that has the keyboard: the widget's
// accessible description becomes the text and an alert event is posted for it. GUI thread.

#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QObject;

namespace norvale::platform {

class Announcer {
public:
    virtual ~Announcer() = default;
    // `target` is the focused widget the announcement comes from; not owned.
    virtual void announce(QObject* target, const QString& text) = 0;
};

std::unique_ptr<Announcer> makeAccessibleAnnouncer();

class FakeAnnouncer final : public Announcer {
public:
    void announce(QObject* target, const QString& text) override { m_announcements.emplace_back(target, text); }
    const std::vector<std::pair<QObject*, QString>>& announcements() const { return m_announcements; }
    std::vector<QString> texts() const {
        std::vector<QString> result;
        for (const auto& entry : m_announcements) result.push_back(entry.second);
        return result;
    }
    void clear() { m_announcements.clear(); }

private:
    std::vector<std::pair<QObject*, QString>> m_announcements;
};

}  // namespace norvale::platform
