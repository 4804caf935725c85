/*
 * Runs the steps that would spoil the test process, such as giving up root or mounting a disk, in
 * a forked child, and brings the outcome back as text. The child writes its report into a pipe
 * whose descriptor is held in a global, and leaves by exit code: 0 passed, 1 failed checks, 77
 * skipped. The privilege, mount and skip helpers belong inside that child, since they change or
 * end the process that calls them. The other helpers fill a disk, hold or probe a folder's lock
 * through separate processes, and read or write whole files.
 */
#include "library/support/StorageTestSupport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace norvale::testing {

namespace {

constexpr int kSkipExitCode = 77;
int g_reportFd = -1;   // the child's end of the report pipe

// A pipe may take only part of a long text, so the loop goes on from the bytes already written and
// gives up at the first error.
void report(const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(g_reportFd, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
}

}  // namespace

QCoro::Task<std::optional<std::filesystem::path>> ScriptedChooser::chooseFolder(FolderChoiceRequest request) {
    // Nothing here suspends, so the task is already complete when the caller gets it. An empty
    // queue and a scripted nullopt both answer as a cancel.
    requests.push_back(request);
    std::optional<std::filesystem::path> answer;
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    }
    co_return answer;
}

// The child works on a copy of memory: what `work` changes in captured variables never reaches the
// parent, only the returned text does. A failed pipe or fork counts as a failure, not a skip.
ChildResult runInChild(const std::function<std::string()>& work) {
    int fds[2];
    // Close-on-exec keeps programs started by the child from inheriting the write end, which would
    // delay the parent's end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid < 0) return {false, "fork failed"};
    if (pid == 0) {
        ::close(fds[0]);
        g_reportFd = fds[1];
        const std::string failures = work();
        report(failures);
        // _exit: the child must not run the test process's exit handlers.
        ::_exit(failures.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    // The pipe is drained before waitpid: a child with a report larger than the pipe's buffer
    // would block in write and never exit.
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipExitCode) return {true, text};
    if (!WIFEXITED(status)) return {false, "child ended by signal " + std::to_string(WTERMSIG(status)) + "; " + text};
    if (WEXITSTATUS(status) != 0 && text.empty()) text = "child failed without a report";
    return {false, text};
}

// Leaves at once without unwinding, so destructors of the locals in `work` do not run.
void skipChild(const std::string& reason) {
    report(reason);
    ::_exit(kSkipExitCode);
}

bool dropPrivileges(unsigned id) {
    // The order matters: groups can be changed only while still root, so the user goes last. The
    // closing setuid(0) must fail, which proves that root cannot be regained.
    return ::setgroups(0, nullptr) == 0 && ::setgid(id) == 0 && ::setuid(id) == 0 && ::getuid() == id && ::setuid(0) != 0;
}

void mountPrivateTmpfs(const std::filesystem::path& where, const std::string& options) {
    if (::unshare(CLONE_NEWNS) != 0) skipChild(std::string("the kernel refuses a private mount namespace: ") + std::strerror(errno));
    // Mounts copied into the new namespace may still be shared with the old one; without this step
    // the tmpfs could show up outside the child.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        skipChild(std::string("mounts cannot be made private: ") + std::strerror(errno));
    }
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        skipChild(std::string("tmpfs cannot be mounted: ") + std::strerror(errno));
    }
}

std::vector<std::filesystem::path> useUpInodes(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    for (int i = 0;; ++i) {
        const std::filesystem::path file = folder / ("filler-" + std::to_string(i));
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // Numbering restarts at 0 in each call. With filler-0 to filler-9 made and the last two
        // removed, the next call skips 0 to 7 and returns only 8 and 9.
        if (fd < 0 && errno == EEXIST) continue;   // made by an earlier call
        if (fd < 0) break;
        ::close(fd);
        made.push_back(file);
    }
    return made;
}

LockHolder::LockHolder(const std::filesystem::path& folder) {
    // flock(1) takes the lock, then the shell says so and waits for its input to end.
    m_process.start("flock", {"--exclusive", QString::fromStdString(folder.string()), "sh", "-c", "echo held; cat >/dev/null"});
    if (!m_process.waitForStarted()) return;
    while (m_process.state() == QProcess::Running && !m_process.canReadLine()) m_process.waitForReadyRead(60'000);
    // If the process ended before taking the lock, the line is empty and this stays false.
    m_holding = m_process.readLine().trimmed() == "held";
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
    if (m_process.state() == QProcess::NotRunning) return;
    // End of input stops cat, then the shell, then flock, which drops the lock; waiting for that
    // lets the caller count on the lock being free.
    m_process.closeWriteChannel();
    m_process.waitForFinished(60'000);
    m_holding = false;
}

bool otherProcessCanLock(const std::filesystem::path& folder) {
    QProcess p;
    // With --nonblock a held lock fails at once instead of waiting, and `true` ends immediately,
    // so a lock gained by this probe is not kept.
    p.start("flock", {"--nonblock", QString::fromStdString(folder.string()), "true"});
    p.waitForFinished(60'000);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The iterator's own descriptor on the directory is counted too, so compare two counts rather than
// rely on one.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace norvale::testing
