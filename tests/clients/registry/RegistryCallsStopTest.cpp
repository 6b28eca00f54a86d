// The program's stop notice during a registry call, in a child process of
// its own, since the notice is given once for the process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "RegistryTestSupport.h"
#include "clients/registry/detail/RegistryCalls.h"
#include "win/system/StopNotice.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the child with status 0 when nothing went wrong, else names what did.
[[noreturn]] void ExitWith(const std::string& problems) {
    std::cerr << problems;
    std::exit(problems.empty() ? 0 : 1);
}

// The time limits of the call (0: none), and whether the stop notice has its
// descriptor; without one the wait looks at the notice at short intervals.
struct StopCase {
    const char* name;
    std::chrono::milliseconds limit;
    bool withDescriptor;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

void CallsThroughStop(const StopCase& c) {
    std::string problems;
    if (c.withDescriptor && !win::CreateStopNotice()) problems += "no descriptor\n";
    TRecordingServer server({TRecordingServer::kNoAnswer});
    // Time limits far beyond the test, or none: only the stop can end the call.
    const TRegistrySettings settings = registry_test::SettingsFor(server, c.limit);
    std::thread stopper([&server] {
        const auto deadline = Clock::now() + 60s;
        while (server.Requests().empty() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        win::RequestStop();
    });
    const auto start = Clock::now();
    const auto answer = registry_detail::CallCheckCertificate(settings, {}, u"01a2");
    if (answer) problems += "the check call answered " + std::to_string(*answer) + "\n";
    if (Clock::now() - start > 2s) problems += "the stop was not seen at once\n";
    stopper.join();

    // After the notice, a registration is not sent: it fails.
    if (registry_detail::CallUpdateCertificate(settings, {}, {})) {
        problems += "the update call succeeded\n";
    }
    if (server.Connections() != 1) problems += "a call after the stop connected\n";
    ExitWith(problems);
}

class RegistryCallsStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(RegistryCallsStopTest, stop_fails_the_waiting_call_and_sends_no_other) {
    // A child started afresh: no descriptor is made unless the case makes it.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(CallsThroughStop(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryCallsStopTest,
                         testing::Values(StopCase{"long_limit_with_descriptor", 120s, true},
                                         StopCase{"long_limit_without_descriptor", 120s, false},
                                         StopCase{"no_limit_with_descriptor", 0s, true},
                                         StopCase{"no_limit_without_descriptor", 0s, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A loopback port whose queue of connections is full: the system drops
// further handshakes, so a connection to it stays unfinished.
class FullPort {
public:
    FullPort() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(filler_, reinterpret_cast<sockaddr*>(&address), length) != 0) port_ = 0;
    }
    ~FullPort() {
        close(filler_);
        close(listener_);
    }
    int Port() const { return port_; }

    // Whether a handshake to the port waits unanswered (/proc/net/tcp state
    // 02, SYN_SENT).
    bool HandshakeWaiting() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.find(':');
            if (colon != std::string::npos && state == "02" &&
                std::stoi(remote.substr(colon + 1), nullptr, 16) == port_) {
                return true;
            }
        }
        return false;
    }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

void ConnectThroughStop() {
    std::string problems;
    if (!win::CreateStopNotice()) problems += "no descriptor\n";
    FullPort port;
    if (port.Port() == 0) ExitWith("no full port\n");
    TRegistrySettings settings;
    settings.endpointUrl = "http://127.0.0.1:" + std::to_string(port.Port()) + "/service";
    settings.namespaceUri = registry_test::kNamespace;
    settings.connectTimeout = 120s;
    std::thread stopper([&port] {
        const auto deadline = Clock::now() + 60s;
        while (!port.HandshakeWaiting() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        win::RequestStop();
    });
    const auto start = Clock::now();
    if (registry_detail::CallCheckCertificate(settings, {}, u"01a2")) {
        problems += "the check call answered\n";
    }
    if (Clock::now() - start > 2s) problems += "the stop did not end the connection step\n";
    stopper.join();
    ExitWith(problems);
}

TEST(RegistryConnectStopTest, stop_ends_a_connection_step_that_waits) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(ConnectThroughStop(), testing::ExitedWithCode(0), "");
}

}  // namespace
