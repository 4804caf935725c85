// Reaching the sound server for the device lists: a server that takes the connection and never
// answers (a hung daemon) fails the connect once its bound has passed, instead of holding the
// caller forever.

#include "platform/sound/PulseSourceMonitor.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace norvale::platform;

namespace {

// A socket that queues connections and never accepts one: the client's greeting goes unanswered.
class SilentServer {
public:
    explicit SilentServer(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_fd < 0 || path.size() >= sizeof(address.sun_path)) return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_listening = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_fd, 8) == 0;
    }
    ~SilentServer() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool isListening() const { return m_listening; }

private:
    int m_fd;
    bool m_listening = false;
};

// Points the client library at another server for the test's lifetime.
class ScopedServerAddress {
public:
    explicit ScopedServerAddress(const std::string& address) {
        if (const char* previous = std::getenv("PULSE_SERVER")) m_previous = previous;
        ::setenv("PULSE_SERVER", address.c_str(), 1);
    }
    ~ScopedServerAddress() {
        if (m_previous) ::setenv("PULSE_SERVER", m_previous->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
    }
    ScopedServerAddress(const ScopedServerAddress&) = delete;
    ScopedServerAddress& operator=(const ScopedServerAddress&) = delete;

private:
    std::optional<std::string> m_previous;
};

}  // namespace

TEST(PulseSourceMonitorTest, AServerThatNeverAnswersFailsTheConnectOnceItsBoundHasPassed) {
    QTemporaryDir dir;
    const std::string socketPath = dir.filePath(QStringLiteral("native")).toStdString();
    SilentServer server(socketPath);
    ASSERT_TRUE(server.isListening());
    ScopedServerAddress address("unix:" + socketPath);

    constexpr int64_t kBoundNs = 300'000'000;
    // On a thread of its own: a connect without a bound would hang it, not the test.
    auto outcome = std::make_shared<std::promise<std::optional<PulseError>>>();
    std::future<std::optional<PulseError>> result = outcome->get_future();
    std::thread connecting([outcome] {
        auto monitor = PulseSourceMonitor::connect(kBoundNs);
        outcome->set_value(monitor ? std::nullopt : std::optional<PulseError>(monitor.error()));
    });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        connecting.detach();
        FAIL() << "the connect never returned";
    }
    connecting.join();
    const std::optional<PulseError> error = result.get();
    ASSERT_TRUE(error) << "a server that never answered was taken as connected";
    EXPECT_EQ(error->code, PulseError::Code::connectionFailed);
}
