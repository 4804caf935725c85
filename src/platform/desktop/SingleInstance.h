#pragma once
// One running application per user. The first launch listens on a local socket in a private
// directory; a later launch hands its URL arguments (or a bare reopen) to it over that socket
// and ends. Whether a launch listens or forwards is decided under an flock on a lock file
// beside the socket, so two launches at the same moment give exactly one listener, and a socket
// left behind by a killed process is replaced. The listener reads only from peers of its own
// user (SO_PEERCRED) and only messages within fixed bounds. GUI thread; the forwarding side
// blocks and is meant for start-up, before the event loop runs.

#include "platform/core/AtomicFile.h"
#include "platform/core/Expected.h"
#include "platform/core/Scheduler.h"

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace norvale::platform {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // What a later launch hands over: its URLs in argument order; none means "reopen".
    struct Message {
        std::vector<QString> urls;
        friend bool operator==(const Message&, const Message&) = default;
    };
    enum class Error {
        unsafeDirectory,   // the directory could not be made ours alone
        lockFailed,        // the decision lock could not be taken
        listenFailed,      // nobody listens, and neither can we
        notAnswering,      // a listener took the connection but never acknowledged the message
    };

    // Forwarded URLs beyond these are dropped by the sender; a listener refuses messages beyond them.
    static constexpr int kMaxURLs = 16;
    static constexpr int kMaxURLBytes = 2048;
    // A peer that has not sent its whole message by then is dropped.
    static constexpr int64_t kReadTimeoutNs = 5'000'000'000;

    // "org.norvale.Norvale" under $XDG_RUNTIME_DIR; when that is unset or not absolute,
    // "org.norvale.Norvale/instance" in the user's cache folder, or "/tmp/org.norvale.Norvale-<uid>"
    // when no cache folder is known or its path is too long for the socket's address.
    static std::filesystem::path defaultDirectory();
    // Makes `directory` (mode 0700, with the folders above it) or checks an existing one: a real
    // directory, not a link, owned by this user; a looser mode is tightened.
    static Expected<void, FileError> makePrivateDirectory(const std::filesystem::path& directory);
    // The message of a launch's arguments: the arguments that parse as URLs with a scheme, at
    // most kMaxURLs of at most kMaxURLBytes each.
    static Message messageFromArguments(const QStringList& arguments);
    // The process listening in `directory` (as the kernel recorded it when that process
    // listened), none when nobody listens there. Connects and hangs up without a message.
    static std::optional<pid_t> listeningProcess(const std::filesystem::path& directory);

    // Listens in `directory`, or forwards `message` to the launch already listening there and
    // returns null. `scheduler` times out slow peers; not owned, outlives the object.
    static Expected<std::unique_ptr<SingleInstance>, Error> claim(const std::filesystem::path& directory, const Message& message,
                                                                    Scheduler& scheduler);
    ~SingleInstance() override;

    bool isListening() const;
    std::filesystem::path socketPath() const { return m_directory / kSocketName; }
    // Stops listening and removes the socket, so that a new process can take over.
    void release();
    // Listens again after release(); a launch that took over meanwhile is told to reopen
    // instead, and this object stays released.
    Expected<void, Error> reclaim();

    // The bytes a sender writes for `message`; public for tests of the listener's bounds.
    static QByteArray encode(const Message& message);

signals:
    // A message from a peer of this user, with the peer's process id.
    void received(const norvale::platform::SingleInstance::Message& message, qint64 peerPid);

private:
    static constexpr const char* kSocketName = "instance.socket";
    static constexpr const char* kLockName = "instance.lock";
    struct Peer;

    SingleInstance(std::filesystem::path directory, Scheduler& scheduler);
    // Under the decision lock: forwards when someone answers, else replaces a stale socket and listens.
    enum class Outcome { listening, forwarded };
    Expected<Outcome, Error> decide(const Message& message);
    void acceptPeers();
    void readPeer(const std::shared_ptr<Peer>& peer);
    void dropPeer(const std::shared_ptr<Peer>& peer);

    const std::filesystem::path m_directory;
    Scheduler& m_scheduler;   // not owned; outlives this
    QLocalServer* m_server = nullptr;   // owned through QObject parenthood
    std::vector<std::shared_ptr<Peer>> m_peers;
};

}  // namespace norvale::platform
