// One instance per user: the private directory, forwarding between launches, a stale socket
// left by a killed launch, and what the listener refuses (other users, malformed or oversized
// messages, peers that never finish).

#include "platform/core/ManualScheduler.h"
#include "platform/desktop/SingleInstance.h"
#include "support/EventLoop.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using namespace norvale;
using platform::SingleInstance;
using norvale::testing::pumpUntil;

namespace {

// Returns a connected descriptor that the caller must close, or -1 with nothing left open. It
// bypasses claim(), so tests can send bytes that claim() would not form. It makes only system
// calls and a copy into a stack struct, which lets the forked child of the last test use it too.
int connectRaw(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and its last byte is never written, so the path stays terminated; a
    // path that does not fit is cut without an error.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Reads until the peer closes; what it answered.
std::string readToEnd(int fd) {
    std::string answer;
    char buffer[64];
    // An orderly close gives 0 and an error gives -1. Both end the loop, so a reset connection
    // also returns what came before it.
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, size_t(n));
    return answer;
}

// Looks at the path itself, not at what a link points to. If lstat fails, the zeroed struct gives
// 0, which cannot pass for 0700.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info{};
    ::lstat(path.c_str(), &info);
    // Drops the file type but keeps the setuid, setgid and sticky bits: a directory's 040700
    // becomes 0700.
    return info.st_mode & 07777;
}

// The first launch, recording what later ones send. Member order matters: directory is computed
// from root, and the instance is destroyed before the scheduler it was given and before the
// temporary directory goes.
struct Listener {
    Listener() {
        auto claimed = SingleInstance::claim(directory, {}, scheduler);
        // Two separate answers: an empty Expected is an error, while a null pointer inside it
        // means that another instance listens. A constructor cannot use ASSERT, so each test
        // checks instance itself before going on.
        EXPECT_TRUE(claimed && *claimed);
        if (claimed && *claimed) instance = std::move(*claimed);
        if (instance) {
            QObject::connect(instance.get(), &SingleInstance::received,
                             [this](const SingleInstance::Message& m, qint64 pid) { received.emplace_back(m, pid); });
        }
    }
    // A later launch in this process, forwarding from a thread while the GUI thread listens.
    platform::Expected<std::unique_ptr<SingleInstance>, SingleInstance::Error> forward(const SingleInstance::Message& message) {
        std::optional<platform::Expected<std::unique_ptr<SingleInstance>, SingleInstance::Error>> result;
        // Claiming on the GUI thread would block the event loop that has to serve this very
        // connection, so the launch gets its own thread and the loop is pumped meanwhile.
        std::thread launch([&] {
            // A separate scheduler keeps the listener's own one off this thread.
            platform::ManualScheduler unused;
            result = SingleInstance::claim(directory, message, unused);
        });
        EXPECT_TRUE(pumpUntil([&] { return result.has_value(); }));
        launch.join();
        // Setting the result is the thread's last step, so after the join it holds a value even if
        // the pump gave up first.
        return std::move(*result);
    }

    QTemporaryDir root;
    std::filesystem::path directory = std::filesystem::path(root.path().toStdString()) / "instance";
    platform::ManualScheduler scheduler;
    std::unique_ptr<SingleInstance> instance;
    std::vector<std::pair<SingleInstance::Message, qint64>> received;
};

}  // namespace

TEST(SingleInstanceTest, TheDirectoryIsMadeOursAloneOrRefused) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> prepare;
        bool usable;
    };
    // The umask cuts the mode given to mkdir, so the second case needs the chmod to reach a real
    // 0777.
    const Case cases[] = {
        {"missing: made with mode 0700", [](const auto&) {}, true},
        {"ours but open to others: tightened", [](const auto& p) { ::mkdir(p.c_str(), 0777); ::chmod(p.c_str(), 0777); }, true},
        {"a link to a directory of ours", [](const auto& p) {
             // The target is a directory of our own beside the link, so being a link is the only
             // reason left to refuse it.
             std::filesystem::create_directory(p.string() + ".target");
             std::filesystem::create_directory_symlink(p.string() + ".target", p);
         }, false},
        {"a regular file", [](const auto& p) { std::ofstream(p) << "x"; }, false},
        {"below a regular file", [](const auto& p) { std::ofstream(p.parent_path()) << "x"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        std::filesystem::path path = std::filesystem::path(root.path().toStdString()) / "dir";
        // This compares the case's name, so renaming the case means changing it here too. The path
        // becomes dir/inner, and prepare then writes a file at dir, where the parent directory
        // should be.
        if (std::string(c.name) == "below a regular file") path = path / "inner";
        c.prepare(path);
        const auto made = SingleInstance::makePrivateDirectory(path);
        EXPECT_EQ(bool(made), c.usable);
        if (c.usable) {
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(path)));
            EXPECT_EQ(modeOf(path), 0700u);
        }
    }
    // Only root can give a directory away, so other users skip this block. The mode is already
    // 0700, which leaves the owner as the one thing to refuse.
    if (::geteuid() == 0) {
        SCOPED_TRACE("owned by another user");
        QTemporaryDir root;
        const std::filesystem::path path = std::filesystem::path(root.path().toStdString()) / "dir";
        ::mkdir(path.c_str(), 0700);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SingleInstance::makePrivateDirectory(path));
    }
}

// Without a runtime directory the instance lives in the user's own cache folder, which no other
// user can make first; a /tmp name only when that path is too long for a socket.
TEST(SingleInstanceTest, WithoutARuntimeDirectoryTheInstanceLivesInTheUsersCacheFolder) {
    // Puts a variable back when the test ends, also when an ASSERT returns early, since the
    // environment is shared with later tests. An unset variable is kept apart from an empty one
    // and is unset again.
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
        explicit SavedVariable(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) value = v;
        }
        ~SavedVariable() { value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name); }
    };
    SavedVariable runtime("XDG_RUNTIME_DIR"), cache("XDG_CACHE_HOME");
    QTemporaryDir root;
    const std::filesystem::path cacheHome = std::filesystem::path(root.path().toStdString()) / "cache";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    // The variables are read at each call: the second call below gives another directory after
    // XDG_CACHE_HOME changes.
    const std::filesystem::path directory = SingleInstance::defaultDirectory();
    EXPECT_EQ(directory, cacheHome / "org.norvale.Norvale" / "instance");
    platform::ManualScheduler scheduler;
    auto claimed = SingleInstance::claim(directory, {}, scheduler);
    ASSERT_TRUE(claimed && *claimed) << "the cache folder is made on the way";
    EXPECT_TRUE((*claimed)->isListening());
    EXPECT_EQ(modeOf(directory), 0700u);

    ::setenv("XDG_CACHE_HOME", (cacheHome / std::string(120, 'c')).c_str(), 1);
    // The 120-character folder name alone exceeds the limit, however short the temporary path is.
    // The user id keeps the names of different users apart in the shared /tmp.
    EXPECT_EQ(SingleInstance::defaultDirectory(), std::filesystem::path("/tmp/org.norvale.Norvale-" + std::to_string(::geteuid())))
        << "a socket address holds at most 107 characters";
}

TEST(SingleInstanceTest, ALaterLaunchHandsOverItsURLsInOrderOrAReopen) {
    Listener first;
    ASSERT_TRUE(first.instance);
    EXPECT_EQ(modeOf(first.directory), 0700u);

    const auto forwarded = first.forward(SingleInstance::messageFromArguments({"norvale://record", "norvale://stop?x=1"}));
    ASSERT_TRUE(forwarded);
    EXPECT_FALSE(*forwarded) << "the later launch does not listen";
    const auto reopened = first.forward({});
    ASSERT_TRUE(reopened);

    // Nothing in forward() waits for the signal, so both entries are awaited before they are
    // indexed.
    ASSERT_TRUE(pumpUntil([&] { return first.received.size() == 2; }));
    EXPECT_EQ(first.received[0].first.urls, (std::vector<QString>{"norvale://record", "norvale://stop?x=1"}));
    // The later launch is a thread of this process, so the sender's pid is our own.
    EXPECT_EQ(first.received[0].second, ::getpid());
    EXPECT_TRUE(first.received[1].first.urls.empty()) << "no URL: a reopen";
    EXPECT_TRUE(first.instance->isListening());
}

TEST(SingleInstanceTest, ArgumentsAreBoundedBeforeTheyAreSent) {
    QStringList many;
    for (int i = 0; i < SingleInstance::kMaxURLs + 5; ++i) many << QStringLiteral("norvale://record/%1").arg(i);
    struct Case {
        const char* name;
        QStringList arguments;
        size_t urls;
    };
    // The overlong URL has 17 characters before its kMaxURLBytes letters, so it is 17 over the
    // limit; it is dropped whole, not shortened.
    const Case cases[] = {
        {"no arguments: a reopen", {}, 0},
        {"options and plain words are not URLs", {"--verbose", "record"}, 0},
        {"too many: the first ones", many, size_t(SingleInstance::kMaxURLs)},
        {"one too long", {"norvale://record?" + QString(SingleInstance::kMaxURLBytes, 'a')}, 0},
        {"non-ASCII is sent percent-encoded", {QStringLiteral("norvale://récord")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = SingleInstance::messageFromArguments(c.arguments);
        EXPECT_EQ(message.urls.size(), c.urls);
        // The listener refuses a URL with a space in it, so none may leave here.
        for (const QString& url : message.urls) EXPECT_TRUE(QByteArray(url.toLatin1()).toStdString().find(' ') == std::string::npos);
    }
}

TEST(SingleInstanceTest, AKilledLaunchsSocketIsReplaced) {
    QTemporaryDir root;
    const std::filesystem::path directory = std::filesystem::path(root.path().toStdString()) / "instance";
    ASSERT_TRUE(SingleInstance::makePrivateDirectory(directory));
    // A socket bound and abandoned, as a killed process leaves it.
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The name must be the one the instance uses; with another, claim() would meet no dead
        // socket and the check after release() would prove nothing.
        const std::string path = (directory / "instance.socket").string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Closing the descriptor leaves the file behind, and with nobody listening a connection to
        // it is refused.
        ASSERT_TRUE(std::filesystem::is_socket(path));
    }
    platform::ManualScheduler scheduler;
    auto claimed = SingleInstance::claim(directory, {}, scheduler);
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(*claimed) << "listens in place of the dead socket";
    EXPECT_TRUE((*claimed)->isListening());

    // Released for a relaunch and taken back.
    (*claimed)->release();
    EXPECT_FALSE(std::filesystem::exists(directory / "instance.socket"));
    // release() removes the socket file but the object lives on, so the same instance can listen
    // again.
    ASSERT_TRUE((*claimed)->reclaim());
    EXPECT_TRUE((*claimed)->isListening());
}

TEST(SingleInstanceTest, TheListenerRefusesMessagesOutsideTheFormat) {
    Listener first;
    ASSERT_TRUE(first.instance);
    QByteArray tooMany;
    // The bound is inclusive, so this makes kMaxURLs + 1 lines, just one too many.
    for (int i = 0; i <= SingleInstance::kMaxURLs; ++i) tooMany += "url norvale://record\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A well-formed message is a run of "url" lines closed by an "end" line, and each case breaks
    // that in one way. The last never completes a line, so it has to be refused by size.
    const Case cases[] = {
        {"an unknown line", "open norvale://record\nend\n"},
        {"a space inside a URL", "url norvale://re cord\nend\n"},
        {"more URLs than allowed", tooMany + "end\n"},
        {"an overlong URL", "url norvale://" + QByteArray(SingleInstance::kMaxURLBytes, 'a') + "\nend\n"},
        {"bytes after the end", "end\nurl norvale://record\n"},
        {"an endless line", QByteArray(200'000, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectRaw(first.instance->socketPath());
        ASSERT_GE(fd, 0);
        std::atomic<bool> done = false;
        std::string answer;
        // Sending 200,000 bytes can block until the listener reads, which happens on the GUI
        // thread, so the peer needs its own. MSG_NOSIGNAL turns a close in the middle of the send
        // into an error instead of a SIGPIPE that would end the test process.
        std::thread peer([&] {
            ::send(fd, c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL);
            answer = readToEnd(fd);   // ends when the listener closes the connection
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        peer.join();
        ::close(fd);
        EXPECT_EQ(answer, "") << "no acknowledgement";
    }
    // A peer that connects and sends nothing is dropped when the read timeout runs out.
    {
        const int fd = connectRaw(first.instance->socketPath());
        ASSERT_GE(fd, 0);
        std::atomic<bool> done = false;
        std::thread peer([&] {
            readToEnd(fd);
            done = true;
        });
        // The condition is never true, so this runs the loop for the full 200 ms, giving the
        // listener time to accept the connection and start its timeout before the clock is moved.
        pumpUntil([&] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(done.load()) << "kept while the timeout runs";
        // The timeout follows the manual clock, so the real time spent above does not count
        // towards it.
        first.scheduler.advanceNs(SingleInstance::kReadTimeoutNs);
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        peer.join();
        ::close(fd);
    }

    EXPECT_TRUE(first.received.empty());
    ASSERT_TRUE(first.forward(SingleInstance::messageFromArguments({"norvale://pause"})));
    ASSERT_TRUE(pumpUntil([&] { return first.received.size() == 1; }));
    EXPECT_EQ(first.received[0].first.urls, std::vector<QString>{"norvale://pause"}) << "still listening after refusals";
}

TEST(SingleInstanceTest, ALaunchOfAnotherUserIsNotRead) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Listener first;
    ASSERT_TRUE(first.instance);
    // Let the other user reach the socket, so that only the peer check stands in its way.
    ::chmod(first.root.path().toLocal8Bit().constData(), 0755);
    ::chmod(first.directory.c_str(), 0755);
    ::chmod(first.instance->socketPath().c_str(), 0777);

    // The child of this threaded process only makes system calls: another thread may have held
    // the allocator's lock when it forked.
    const std::filesystem::path socket = first.instance->socketPath();
    // Encoded before the fork, because building the bytes allocates memory.
    const QByteArray bytes = SingleInstance::encode({{"norvale://record"}});
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Exit codes tell the outcomes apart: 2 for failing to switch user, 3 for no
        // connection, 1 for an answer received, 0 for none.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = connectRaw(socket);
        if (fd < 0) ::_exit(3);
        ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        char answer[64];
        ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 1);
    }
    int status = -1;
    // The child waits in recv until the listener, which runs on this thread, closes the
    // connection. A blocking waitpid would stop the loop and leave both waiting, hence WNOHANG
    // between events.
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "connected, but closed without an answer";
    // Leaves time for a late delivery to show up before the list is checked to be empty.
    pumpUntil([&] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(first.received.empty());
}
