#pragma once
// Shared helpers of the storage tests: work in a child process (to drop privileges or enter a
// private mount namespace without touching the test process), processes that hold a folder's
// lock, and small file helpers.

#include "library/FolderChooser.h"

#include <QProcess>

#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace norvale::testing {

// Answers each request at once with the next scripted folder (none: the user cancelled).
class ScriptedChooser final : public FolderChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseFolder(FolderChoiceRequest request) override;
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<FolderChoiceRequest> requests;
};

// What a child reported: `skipped` with the reason, or the failed checks (empty when all held).
struct ChildResult {
    bool skipped = false;
    std::string text;
};

// Runs `work` in a forked child. It returns the failed checks as text (empty for success); a
// child that calls skipChild(reason) reports a skip instead.
ChildResult runInChild(const std::function<std::string()>& work);
[[noreturn]] void skipChild(const std::string& reason);

// In the child: become the unprivileged user and group `id` for good.
bool dropPrivileges(unsigned id);
// In the child: a private mount namespace with a tmpfs of `options` ("size=…,nr_inodes=…") on
// `where`; skips the child when the kernel refuses.
void mountPrivateTmpfs(const std::filesystem::path& where, const std::string& options);
// Fills the file system holding `folder` with empty files until it has no inode left; returns
// the paths made, newest last.
std::vector<std::filesystem::path> useUpInodes(const std::filesystem::path& folder);

// A separate process that holds an exclusive flock on `folder` until release() or destruction.
class LockHolder {
public:
    explicit LockHolder(const std::filesystem::path& folder);
    ~LockHolder();
    bool isHolding() const { return m_holding; }
    // Ends the process and waits for it.
    void release();

private:
    QProcess m_process;
    bool m_holding = false;
};

// Whether another process can take the folder's lock right now.
bool otherProcessCanLock(const std::filesystem::path& folder);
// Number of open descriptors of this process.
int openDescriptorCount();
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

}  // namespace norvale::testing
