#pragma once
// The desktop's file manager and default applications: showing a file selected in a file-manager
// window, and opening a URL or file in the application the desktop assigns to it. A seam: tests of
// the windows above it count what was asked instead of starting programs. GUI thread.

#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace norvale::platform {

class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the file (or folder) at the plain path selected in a file-manager window. Returns at
    // once: the file manager is asked over the session bus (org.freedesktop.FileManager1.ShowItems),
    // and when no file manager answers, the folder that holds the item is opened instead.
    virtual void revealInFileManager(const QString& path) = 0;
    // Opens the URL in the desktop's application for it; whether the desktop took it.
    virtual bool open(const QUrl& url) = 0;
};

// The session bus's file manager and QDesktopServices.
std::unique_ptr<Workspace> makeSystemWorkspace();

// Records what was asked; `open` answers `opens`.
class FakeWorkspace final : public Workspace {
public:
    void revealInFileManager(const QString& path) override { revealed.push_back(path); }
    bool open(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }

    std::vector<QString> revealed;
    std::vector<QUrl> opened;
    bool opens = true;
};

}  // namespace norvale::platform
