// with_private_loopback gives the program a loopback of its own: a port
// taken in the test's namespace is free there, lo is up, and the program's
// exit status comes back unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/TempDir.h"

namespace {

// A listening socket on 127.0.0.1 in the test's own namespace.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listener on 127.0.0.1";
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string Launched(const std::string& commandLine) {
    return std::string(QUILLET_BIN_DIR) + "/with_private_loopback " + commandLine;
}

// Takes the port on 127.0.0.1 and connects to it through lo.
const std::string kTakePort =
    "python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", {port})); "
    "s.listen(); socket.create_connection((\"127.0.0.1\", {port}), timeout=5)'";

struct LaunchCase {
    const char* name;
    bool launched;        // through with_private_loopback, or as it is
    std::string program;  // "{port}" stands for the port the test holds
    int status;
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class WithPrivateLoopbackTest : public testing::TestWithParam<LaunchCase> {};

TEST_P(WithPrivateLoopbackTest, runs_the_program_on_a_loopback_of_its_own) {
    const Listener held;
    std::string program = GetParam().program;
    for (size_t at = program.find("{port}"); at != std::string::npos; at = program.find("{port}"))
        program.replace(at, 6, std::to_string(held.Port()));
    const std::string commandLine = GetParam().launched ? Launched(program) : program;
    EXPECT_EQ(RunCommand(commandLine + " 2>/dev/null"), GetParam().status) << commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithPrivateLoopbackTest,
    testing::Values(LaunchCase{"port_taken_outside_is_free_and_lo_is_up", true, kTakePort, 0},
                    LaunchCase{"the_same_port_is_taken_without_it", false, kTakePort, 1},
                    LaunchCase{"exit_status_passes_through", true, "sh -c 'exit 7'", 7},
                    LaunchCase{"missing_program_is_status_127", true, "/nonexistent/program", 127}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
