#pragma once
// A stand-in for the desktop's file manager on a test's private session bus: records the files
// it was asked to show, or refuses them as a file manager without a window does.

#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <vector>

namespace norvale::testing {

class FakeFileManager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool fails = false;
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId);
};

}  // namespace norvale::testing
