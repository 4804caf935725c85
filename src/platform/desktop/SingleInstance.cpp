/*
 * Decides whether this process becomes the listener or hands its message to an existing one, then
 * serves later launches from the event loop. claim() prepares the directory and calls decide(),
 * which holds a file lock while it tries to connect, forwards or starts a server. On the listening
 * side each accepted connection becomes a Peer in m_peers, whose bytes gather in readPeer() until
 * a whole message parses, is acknowledged and is emitted. A message is text: one "url " line for
 * each URL, then "end". dropPeer() is the one way out for a peer, whether it finished, failed,
 * hung up or timed out.
 */
#include "platform/desktop/SingleInstance.h"

#include "platform/core/Logger.h"
#include "platform/core/UserFolders.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QUrl>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvale::platform {

namespace {

// How long a forwarding launch waits for the listener to acknowledge its message.
constexpr int kAnswerTimeoutMs = 3000;
constexpr char kEndLine[] = "end\n";
constexpr char kURLPrefix[] = "url ";
constexpr char kAnswer[] = "ok\n";
// 16 × (2048 + 5) + 5 = 32853 bytes. The NUL that sizeof counts in the prefix makes room for the
// newline ending each URL line.
constexpr qsizetype kMaxMessageBytes =
    SingleInstance::kMaxURLs * (SingleInstance::kMaxURLBytes + qsizetype(sizeof kURLPrefix)) + qsizetype(sizeof kEndLine);

// Closes its descriptor on every return path; a negative one, from a failed open or connect, is
// left alone.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads errno, so it must be called right after the failure, before another call can change it.
FileError fileError(const char* operation, const std::filesystem::path& path) { return FileError{errno, operation, path.string()}; }

// Connects to the socket at `path`: the fd, -1 with errno set when nobody listens there.
int connectTo(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The path needs room for its terminating NUL; a path that would be cut short is refused
    // instead of naming another socket.
    if (text.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and the caller is promised the reason connect() failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a listener that hung up into an error return; otherwise SIGPIPE could
        // end the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A stream socket may take only part of the bytes, so the loop goes on from where the last
        // send stopped.
        sent += n;
    }
    return true;
}

// Waits for the listener's acknowledgement, bounded.
bool awaitAnswer(int fd) {
    QByteArray answer;
    while (answer.size() < qsizetype(std::strlen(kAnswer))) {
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait. The three bytes of the answer may arrive in pieces, and
        // every piece starts a new wait.
        const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[8];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        answer.append(buffer, n);
    }
    return answer.startsWith(kAnswer);
}

// Parses a whole message; none when it breaks the format or the bounds.
std::optional<SingleInstance::Message> parse(const QByteArray& bytes) {
    // For "url a:b\nend\n" the first line ends at index 7 and yields "a:b"; the next starts at 8
    // and is the end line, after which start is 12, the full size, so the message is accepted.
    // Bytes after the end line make it invalid.
    SingleInstance::Message message;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) return std::nullopt;
        const QByteArray line = bytes.mid(start, end - start + 1);
        start = end + 1;
        if (line == kEndLine) return start == bytes.size() ? std::optional(message) : std::nullopt;
        if (!line.startsWith(kURLPrefix) || int(message.urls.size()) >= SingleInstance::kMaxURLs) return std::nullopt;
        // Drops the four prefix characters and the newline; the line is known to hold both.
        const QByteArray encoded = line.mid(qsizetype(std::strlen(kURLPrefix))).chopped(1);
        if (encoded.isEmpty() || encoded.size() > SingleInstance::kMaxURLBytes) return std::nullopt;
        for (const char c : encoded) {
            // Only printable ASCII without spaces passes. Bytes from 0x80 up fail whether char is
            // signed (below ' ') or unsigned (above '~').
            if (c <= ' ' || c > '~') return std::nullopt;
        }
        message.urls.push_back(QString::fromLatin1(encoded));
    }
    // Reached when the input is empty or its lines run out before an end line.
    return std::nullopt;
}

}  // namespace

// One accepted connection. m_peers holds the lasting reference; callbacks hold weak ones, so they
// find nothing once the peer is dropped.
struct SingleInstance::Peer {
    QLocalSocket* socket = nullptr;   // owned by the server until dropped
    QByteArray buffer;
    qint64 pid = 0;
    TimerHandle timeout;
};

std::filesystem::path SingleInstance::defaultDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / kBundleIdentifier;
    // Without a runtime directory: one in the user's cache folder, where no other user can make
    // it first. A name in /tmp only when that path is too long for a socket's address; claim()
    // refuses it unless it is this user's alone.
    if (const auto cache = xdgCacheHome()) {
        std::filesystem::path directory = *cache / kBundleIdentifier / "instance";
        // The same bound as in connectTo(): the path and its NUL must fit in sun_path.
        if ((directory / kSocketName).string().size() < sizeof(sockaddr_un::sun_path)) return directory;
    }
    return std::filesystem::path("/tmp") / (std::string(kBundleIdentifier) + "-" + std::to_string(::geteuid()));
}

Expected<void, FileError> SingleInstance::makePrivateDirectory(const std::filesystem::path& directory) {
    // The folders above it are the user's own (the cache folder may not exist yet); a failure
    // shows in the mkdir below.
    std::error_code ignored;
    std::filesystem::create_directories(directory.parent_path(), ignored);
    // An existing entry is no error here; the checks below decide whether it will do.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(fileError("mkdir", directory));
    // Checked through a descriptor of the directory itself, so a link swapped in between cannot
    // redirect the checks.
    FdCloser dir{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) return unexpected(fileError("open", directory));
    struct stat info{};
    if (::fstat(dir.fd, &info) != 0) return unexpected(fileError("stat", directory));
    if (info.st_uid != ::geteuid()) {
        // No system call failed here, so errno is set by hand for fileError() to pick up.
        errno = EPERM;
        return unexpected(fileError("owner", directory));
    }
    // The mask picks the group and other bits: 0755 & 077 is 055, so such a directory is set to
    // 0700, while 0700 gives 0 and is left as it is.
    if ((info.st_mode & 077) != 0 && ::fchmod(dir.fd, 0700) != 0) return unexpected(fileError("chmod", directory));
    return {};
}

// The listener sees a connection that closes without bytes and drops it without emitting
// received().
std::optional<pid_t> SingleInstance::listeningProcess(const std::filesystem::path& directory) {
    FdCloser peer{connectTo(directory / kSocketName)};
    if (peer.fd < 0) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(peer.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.pid;
}

SingleInstance::Message SingleInstance::messageFromArguments(const QStringList& arguments) {
    Message message;
    for (const QString& argument : arguments) {
        if (int(message.urls.size()) >= kMaxURLs) break;
        const QUrl url(argument, QUrl::StrictMode);
        // Options and plain paths such as "/tmp/a" have no scheme and are skipped, not reported.
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        const QByteArray encoded = url.toEncoded();
        if (encoded.isEmpty() || encoded.size() > kMaxURLBytes) continue;
        message.urls.push_back(QString::fromLatin1(encoded));
    }
    return message;
}

// Applies no limits itself; messageFromArguments() does. An empty message becomes the end line
// alone, which the listener reads as a reopen.
QByteArray SingleInstance::encode(const Message& message) {
    QByteArray bytes;
    for (const QString& url : message.urls) bytes += kURLPrefix + url.toLatin1() + '\n';
    return bytes + kEndLine;
}

SingleInstance::SingleInstance(std::filesystem::path directory, Scheduler& scheduler)
    : m_directory(std::move(directory)), m_scheduler(scheduler) {}

SingleInstance::~SingleInstance() { release(); }

// Three results: an error, a null pointer when another launch took the message, or an instance
// that is listening.
Expected<std::unique_ptr<SingleInstance>, SingleInstance::Error> SingleInstance::claim(const std::filesystem::path& directory,
                                                                                     const Message& message, Scheduler& scheduler) {
    if (auto made = makePrivateDirectory(directory); !made) {
        logError(lcApp(), QStringLiteral("Cannot use the instance directory: %1")
                              .arg(privateArg(logDescription(made.error()))));
        return unexpected(Error::unsafeDirectory);
    }
    std::unique_ptr<SingleInstance> instance(new SingleInstance(directory, scheduler));
    const auto outcome = instance->decide(message);
    if (!outcome) return unexpected(outcome.error());
    if (*outcome == Outcome::forwarded) return std::unique_ptr<SingleInstance>();
    return instance;
}

Expected<SingleInstance::Outcome, SingleInstance::Error> SingleInstance::decide(const Message& message) {
    const std::filesystem::path lockPath = m_directory / kLockName;
    // The lock file stays in place after use; only the lock on its open descriptor counts.
    // Close-on-exec keeps a child program from holding that lock on.
    FdCloser lock{::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (lock.fd < 0) return unexpected(Error::lockFailed);
    // Blocks while another launch decides. The lock is held until this function returns, so the
    // next launch finds either a listening socket or none, never one half set up.
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) return unexpected(Error::lockFailed);
    }
    // Closing the descriptor at the end lets the next launch decide.

    const std::filesystem::path path = socketPath();
    FdCloser peer{connectTo(path)};
    if (peer.fd >= 0) {
        // A listener that accepts but does not acknowledge is an error, not a stale socket: its
        // process may still be alive, so its socket is not replaced.
        if (!sendAll(peer.fd, encode(message)) || !awaitAnswer(peer.fd)) return unexpected(Error::notAnswering);
        return Outcome::forwarded;
    }
    // Nobody listens: whatever is left at the path is a killed launch's socket.
    struct stat info{};
    // lstat looks at the entry itself, so a link is removed and not its target. A directory is
    // left alone, and listen() then reports the failure.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        logInfo(lcApp(), QStringLiteral("Replacing a stale instance socket"));
        ::unlink(path.c_str());
    }
    auto* server = new QLocalServer(this);
    // Must be set before listen(), which creates the socket with these permissions.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(QString::fromStdString(path.string()))) {
        logError(lcApp(), QStringLiteral("Cannot listen for other launches: %1").arg(server->errorString()));
        delete server;
        return unexpected(Error::listenFailed);
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptPeers);
    return Outcome::listening;
}

bool SingleInstance::isListening() const { return m_server && m_server->isListening(); }

void SingleInstance::release() {
    // Walks a copy, because dropPeer() erases from m_peers. The peers go first, since their
    // sockets belong to the server deleted below.
    for (const auto& peer : std::vector(m_peers)) dropPeer(peer);
    if (!m_server) return;
    m_server->close();   // removes the socket file
    delete m_server;
    m_server = nullptr;
}

// The empty message is what a launch that took over receives. Success therefore covers both
// outcomes; isListening() tells which one happened.
Expected<void, SingleInstance::Error> SingleInstance::reclaim() {
    if (isListening()) return {};
    const auto outcome = decide(Message{});
    if (!outcome) return unexpected(outcome.error());
    return {};
}

void SingleInstance::acceptPeers() {
    // One newConnection signal may stand for several waiting connections, so all of them are
    // taken.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        const int fd = int(socket->socketDescriptor());
        // The kernel supplies these credentials, so the check does not depend on anything the peer
        // sends.
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::geteuid()) {
            logError(lcApp(), QStringLiteral("Refused a launch of another user (uid %1)").arg(credentials.uid));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto peer = std::make_shared<Peer>();
        peer->socket = socket;
        peer->pid = credentials.pid;
        std::weak_ptr<Peer> weak = peer;
        peer->timeout = m_scheduler.after(kReadTimeoutNs, [this, weak] {
            if (auto p = weak.lock()) {
                logError(lcApp(), QStringLiteral("Dropped a launch that sent no command (pid %1)").arg(p->pid));
                dropPeer(p);
            }
        });
        // The peer must be in the list before the first read, since dropPeer() ignores peers it
        // does not find there.
        m_peers.push_back(peer);
        connect(socket, &QLocalSocket::readyRead, this, [this, weak] {
            if (auto p = weak.lock()) readPeer(p);
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, weak] {
            if (auto p = weak.lock()) dropPeer(p);
        });
        // Bytes that arrived before readyRead was connected would raise no signal here, so they
        // are read now.
        readPeer(peer);
    }
}

void SingleInstance::readPeer(const std::shared_ptr<Peer>& peer) {
    // Asks for at most one byte beyond the limit: enough to detect an oversized message while the
    // buffer stays bounded.
    peer->buffer += peer->socket->read(kMaxMessageBytes + 1 - peer->buffer.size());
    if (peer->buffer.size() > kMaxMessageBytes) {
        logError(lcApp(), QStringLiteral("Dropped an oversized command from process %1").arg(peer->pid));
        dropPeer(peer);
        return;
    }
    // The end must be a line of its own: "url b:end\n" ends in the same four characters but is not
    // complete.
    const bool complete = peer->buffer == kEndLine || peer->buffer.endsWith(QByteArray("\n") + kEndLine);
    if (!complete) {
        // An unfinished message, or one whose last line is not the end: wait, but refuse a
        // malformed line at once.
        const qsizetype lastLine = peer->buffer.lastIndexOf('\n');
        // Tests the whole lines so far as if the message ended there. With "url a:b\nur" the first
        // line passes and the rest is awaited; "foo\n" is refused without waiting for the timeout.
        if (lastLine >= 0 && !parse(peer->buffer.left(lastLine + 1) + kEndLine)) {
            logError(lcApp(), QStringLiteral("Dropped a malformed command from process %1").arg(peer->pid));
            dropPeer(peer);
        }
        return;
    }
    const auto message = parse(peer->buffer);
    if (!message) {
        logError(lcApp(), QStringLiteral("Dropped a malformed command from process %1").arg(peer->pid));
        dropPeer(peer);
        return;
    }
    logNotice(lcApp(), QStringLiteral("Launched again by process %1").arg(peer->pid));
    peer->socket->write(kAnswer);
    // The answer is pushed out before the signal, so the waiting launch is not held up by whatever
    // the handlers do.
    peer->socket->flush();
    const qint64 pid = peer->pid;
    dropPeer(peer);
    emit received(*message, pid);
}

// Callers pass their own shared_ptr, not the element inside m_peers: the erase below would destroy
// that one while it is still in use.
void SingleInstance::dropPeer(const std::shared_ptr<Peer>& peer) {
    const auto it = std::find(m_peers.begin(), m_peers.end(), peer);
    // A second drop of the same peer ends here, so overlapping causes such as a timeout and a
    // hang-up do no harm.
    if (it == m_peers.end()) return;
    m_peers.erase(it);
    peer->timeout.cancel();
    QLocalSocket* socket = peer->socket;
    // Signals to this object are cut first, so that hanging up does not call back into it. The
    // socket is deleted later because this may run inside one of its own signals.
    socket->disconnect(this);
    socket->disconnectFromServer();
    socket->deleteLater();
}

}  // namespace norvale::platform
