// The real quillet binary against clients that try to exhaust it: many slow,
// half-open and idle connections, a client that stops reading, and bodies
// above the limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The agent's connections per port within 8,192 and 1,024 open files.
constexpr int kConnectionsPerPort = 512;
constexpr int kConnectionsPerPortAt1024 = 384;
constexpr int kConnectionsPerPortAt280 = 16;
constexpr unsigned long kOwnFilesNeeded = 8192;

// Sockets that the test holds open against one port; each has sent its
// first bytes.
class HeldConnections {
public:
    HeldConnections(int port, int count, const std::string& firstBytes) {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                if (fd >= 0) close(fd);
                throw std::runtime_error("cannot connect held connection " + std::to_string(i));
            }
            fcntl(fd, F_SETFL, O_NONBLOCK);
            fds_.push_back(fd);
        }
        SendToEach(firstBytes);
    }
    ~HeldConnections() {
        for (int fd : fds_) close(fd);
    }
    // What does not fit, or goes to a connection the agent closed, is dropped.
    void SendToEach(const std::string& bytes) {
        if (bytes.empty()) return;
        for (int fd : fds_) (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    std::vector<int> fds_;
};

// Sends one byte a second to each of the connections until it goes.
class Dribbler {
public:
    explicit Dribbler(HeldConnections& connections)
        : thread_([this, &connections] {
              while (!stop_) {
                  connections.SendToEach("a");
                  for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(100ms);
              }
          }) {}
    ~Dribbler() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// True while a connection of the agent's `port` holds bytes the agent could
// not send (its peer's window is shut): the agent is stuck in sending.
bool AgentCannotSend(int port) {
    for (const TcpLine& line : TcpTable()) {
        if (line.localPort == port && line.state == "01" && line.sendQueue > 0) return true;
    }
    return false;
}

// Connections waiting in the kernel for the listener of 127.0.0.1:port to
// take them, from the listening socket's receive queue in /proc/net/tcp.
int AcceptQueueLength(int port) {
    for (const TcpLine& line : TcpTable()) {
        if (line.localPort == port && line.state == "0A") {
            return static_cast<int>(line.receiveQueue);
        }
    }
    return -1;
}

// Waits until the agent has taken every connection the test made.
void WaitUntilTaken() {
    const auto deadline = Clock::now() + 60s;
    int quietLooks = 0;
    while (quietLooks < 3) {
        ASSERT_LT(Clock::now(), deadline) << "the agent did not take the connections";
        const bool empty = AcceptQueueLength(kHttpPort) == 0 && AcceptQueueLength(kHttpsPort) == 0;
        quietLooks = empty ? quietLooks + 1 : 0;
        std::this_thread::sleep_for(100ms);
    }
}

// A normal client asks on a new connection per request, over each port in
// turn; every answer must be 200. Gives the longest wait for an answer.
Clock::duration NormalClientLongestWait(const AgentProcess& agent, int rounds) {
    std::vector<Clock::duration> waits;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        EXPECT_EQ(HttpRequest(kHttpPort, "GET", "/getLastErr").status, 200);
        waits.push_back(Clock::now() - start);
        start = Clock::now();
        auto tls = TestConnection::Tls(kHttpsPort, agent.CaFile().string());
        tls->Send(RawRequest("GET", "/getLastErr", "", false));
        EXPECT_EQ(tls->ReadAnswer().status, 200);
        waits.push_back(Clock::now() - start);
    }
    std::sort(waits.begin(), waits.end());
    std::cout << "normal client: median "
              << std::chrono::duration<double, std::milli>(waits[waits.size() / 2]).count()
              << " ms, longest " << std::chrono::duration<double, std::milli>(waits.back()).count()
              << " ms\n";
    return waits.back();
}

// Generous for a loaded two-core machine; an unloaded one answers within
// a few milliseconds. Far below what a starved client would wait.
constexpr auto kAnswerBound = 10s;
// "Within about a second" of a stop signal, with room for a loaded
// machine; far below the 30 s a stalled send may take.
constexpr auto kStopBound = 10s;

TEST(AgentLimitsTest, slow_and_half_open_connections_leave_a_normal_client_served) {
    if (!RaiseOwnOpenFileLimit(kOwnFilesNeeded)) GTEST_SKIP() << "needs 8,192 open files";
    AgentProcess::Options options;
    options.openFileLimit = kOwnFilesNeeded;
    AgentProcess agent(options);
    agent.Start();
    HeldConnections slow(kHttpPort, 2000, "POST /getLastErr HTTP/1.1\r\nX-Slow: ");
    Dribbler dribbler(slow);
    HeldConnections silent(kHttpsPort, 250, "");
    HeldConnections helloCutShort(kHttpsPort, 250, std::string("\x16\x03\x01\x02\x00\x01", 6));
    WaitUntilTaken();

    EXPECT_LT(NormalClientLongestWait(agent, 20), kAnswerBound);
    // Each port holds at most 16 threads beyond its connections (those of
    // closed connections still letting go); the rest are the agent's own few.
    EXPECT_LE(agent.ThreadCount(), 2 * kConnectionsPerPort + 64);
    EXPECT_LE(agent.OpenFileCount(), 2 * kConnectionsPerPort + 64);
    EXPECT_EQ(agent.Stop(SIGTERM), 0);
}

TEST(AgentLimitsTest, idle_connections_past_a_limit_of_1024_files_leave_a_normal_client_served) {
    if (!RaiseOwnOpenFileLimit(kOwnFilesNeeded)) GTEST_SKIP() << "needs 8,192 open files";
    AgentProcess::Options options;
    options.openFileLimit = 1024;
    AgentProcess agent(options);
    agent.Start();
    HeldConnections idle(kHttpPort, 1100, "");
    WaitUntilTaken();

    EXPECT_LT(NormalClientLongestWait(agent, 20), kAnswerBound);
    EXPECT_LE(agent.OpenFileCount(), 2 * kConnectionsPerPortAt1024 + 64);
    EXPECT_EQ(agent.Stop(SIGTERM), 0);
}

// A stop with some 1,300 open connections (both ports full, the rest closed
// to make room) takes no longer than with a few: every connection ends at
// once on the stop notice.
TEST(AgentLimitsTest, sigterm_with_1300_open_connections_ends_within_a_second) {
    if (!RaiseOwnOpenFileLimit(kOwnFilesNeeded)) GTEST_SKIP() << "needs 8,192 open files";
    AgentProcess agent;
    agent.Start();
    HeldConnections http(kHttpPort, 650, "");
    HeldConnections https(kHttpsPort, 650, "");
    WaitUntilTaken();
    ASSERT_GE(agent.ThreadCount(), 2 * kConnectionsPerPort) << "a thread per open connection";
    const auto start = Clock::now();
    EXPECT_EQ(agent.Stop(SIGTERM, kStopBound), 0);
    const auto taken = Clock::now() - start;
    std::cout << "stop with 1,300 connections: "
              << std::chrono::duration<double, std::milli>(taken).count() << " ms\n";
    EXPECT_LT(taken, 1s);
}

// A same-user client pipelines requests and never reads an answer: the agent
// blocks in sending, and still ends within about a second of SIGTERM.
class StopWithStuckReaderTest : public testing::TestWithParam<bool> {};

TEST_P(StopWithStuckReaderTest, sigterm_ends_the_agent_within_about_a_second) {
    const bool tls = GetParam();
    AgentProcess agent;
    agent.Start();
    std::unique_ptr<TestConnection> connection =
        tls ? TestConnection::Tls(kHttpsPort, agent.CaFile().string())
            : TestConnection::Plain(kHttpPort);
    std::string pipeline;
    for (int i = 0; i < 2000; ++i) pipeline += RawRequest("GET", "/getLastErr", "", true);
    std::thread sender([&] {
        try {
            while (true) connection->Send(pipeline);
        } catch (const std::exception&) {
            // The agent is gone.
        }
    });
    // The agent is stuck in sending once its side of the connection keeps
    // bytes its peer does not take, look after look.
    const int port = tls ? kHttpsPort : kHttpPort;
    const auto deadline = Clock::now() + 60s;
    int looks = 0;
    while (looks < 3 && Clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        looks = AgentCannotSend(port) ? looks + 1 : 0;
    }
    EXPECT_EQ(looks, 3) << "the agent never got stuck in sending";
    EXPECT_TRUE(agent.Running());
    const auto start = Clock::now();
    EXPECT_EQ(agent.Stop(SIGTERM, 2 * kStopBound), 0);
    EXPECT_LT(Clock::now() - start, kStopBound);
    if (agent.Running()) agent.Stop(SIGKILL);  // lets the sender go
    sender.join();
}

INSTANTIATE_TEST_SUITE_P(Ports, StopWithStuckReaderTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

struct BodyCase {
    const char* name;
    bool tls;
    std::string head;       // the request up to its body
    std::string (*body)();  // sent after the head, as much as the agent takes; made by
                            // the test, so that listing the tests holds no body
    int status;             // of the answer
    bool closed;            // the agent closes after answering
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyLimitTest : public testing::TestWithParam<BodyCase> {};

constexpr size_t kMaxBody = size_t{64} << 20;

std::string Chunked(size_t total) {
    const size_t piece = 1 << 20;
    std::string chunk = "100000\r\n" + std::string(piece, 'a') + "\r\n";
    std::string body;
    for (size_t done = 0; done < total; done += piece) body += chunk;
    return body + "0\r\n\r\n";
}

TEST_P(BodyLimitTest, is_kept_by_the_agent) {
    const BodyCase& c = GetParam();
    AgentProcess agent;
    agent.Start();
    std::unique_ptr<TestConnection> connection =
        c.tls ? TestConnection::Tls(kHttpsPort, agent.CaFile().string())
              : TestConnection::Plain(kHttpPort);
    connection->Send(c.head);
    try {
        connection->Send(c.body());
    } catch (const std::exception&) {
        // Refused before the whole body went out.
    }
    const HttpAnswer answer = connection->ReadAnswer(30s);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(connection->ClosedByPeer(1s), c.closed);
    EXPECT_EQ(HttpRequest(kHttpPort, "GET", "/getLastErr").status, 200) << "others are served";
    // A refused body is never held beyond the limit.
    if (c.status == 413) {
        EXPECT_LT(agent.PeakMemoryKb(), 2 * static_cast<long>(kMaxBody >> 10));
    }
}

std::string PostHead(size_t length) {
    return "POST /getLastErr HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

const std::string kChunkedHead =
    "POST /getLastErr HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string NoBody() { return ""; }
std::string OneMegabyte() { return std::string(1 << 20, 'a'); }
std::string ChunksPastTheLimit() { return Chunked(kMaxBody + (1 << 20)); }
std::string TheLimit() { return std::string(kMaxBody, 'a'); }

INSTANTIATE_TEST_SUITE_P(Cases, BodyLimitTest,
                         testing::Values(BodyCase{"announced_above_the_limit", false,
                                                  PostHead(kMaxBody + 1), NoBody, 413, true},
                                         BodyCase{"announced_600_MB", false, PostHead(600u << 20),
                                                  OneMegabyte, 413, true},
                                         BodyCase{"announced_above_the_limit_over_tls", true,
                                                  PostHead(kMaxBody + 1), NoBody, 413, true},
                                         BodyCase{"chunks_adding_up_past_the_limit", false,
                                                  kChunkedHead, ChunksPastTheLimit, 413, true},
                                         BodyCase{"exactly_the_limit", false, PostHead(kMaxBody),
                                                  TheLimit, 200, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends one kept-alive request; the answer's status, or 0 when none came.
int Serve(TestConnection& connection) {
    try {
        connection.Send(RawRequest("GET", "/getLastErr", "", true));
        return connection.ReadAnswer().status;
    } catch (const std::exception&) {
        return 0;
    }
}

// Another user's connections are closed before they count against the cap:
// on a full port none of them closes one of this user's.
TEST(AgentLimitsTest, another_users_connections_on_a_full_port_close_none_of_the_owners) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    AgentProcess::Options options;
    options.openFileLimit = 280;
    AgentProcess agent(options);
    agent.Start();
    std::vector<std::unique_ptr<TestConnection>> owners;
    for (int i = 0; i < kConnectionsPerPortAt280; ++i) {
        owners.push_back(TestConnection::Plain(kHttpPort));
        ASSERT_EQ(Serve(*owners.back()), 200) << i;
    }
    EXPECT_EQ(ServedForAnotherUser(kHttpPort, 200), 0)
        << "every foreign connection is closed without a byte";
    for (size_t i = 0; i < owners.size(); ++i) EXPECT_EQ(Serve(*owners[i]), 200) << i;
    // The port was full: one more of this user's closes one of them. Which
    // one is the listener tests' to say: from outside, an answer arrives
    // before its connection counts as waiting again.
    EXPECT_EQ(HttpRequest(kHttpPort, "GET", "/getLastErr").status, 200);
    std::vector<size_t> closed;
    for (const auto deadline = Clock::now() + 10s; closed.empty() && Clock::now() < deadline;) {
        for (size_t i = 0; i < owners.size(); ++i) {
            if (owners[i]->ClosedByPeer(10ms)) closed.push_back(i);
        }
    }
    EXPECT_EQ(closed.size(), 1u);
    for (size_t i = 0; i < owners.size(); ++i) {
        if (std::find(closed.begin(), closed.end(), i) == closed.end()) {
            EXPECT_EQ(Serve(*owners[i]), 200) << i;
        }
    }
    EXPECT_EQ(agent.Stop(SIGTERM), 0);
}

// The niceness of each of the process's threads, from /proc.
std::map<std::string, int> ThreadNiceness(pid_t pid) {
    std::map<std::string, int> niceness;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // After the name in parentheses: state (field 3) ... nice (field 19).
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 19 && fields >> field; ++i) {
        }
        int nice = 0;
        if (fields >> nice) niceness[task.path().filename()] = nice;
    }
    return niceness;
}

TEST(AgentLimitsTest, connection_threads_keep_the_niceness_the_agent_was_started_with) {
    AgentProcess::Options options;
    options.niceness = 5;
    AgentProcess agent(options);
    agent.Start();
    // A kept-alive connection on each port holds its thread.
    auto plain = TestConnection::Plain(kHttpPort);
    plain->Send(RawRequest("GET", "/getLastErr", "", true));
    EXPECT_EQ(plain->ReadAnswer().status, 200);
    auto tls = TestConnection::Tls(kHttpsPort, agent.CaFile().string());
    tls->Send(RawRequest("GET", "/getLastErr", "", true));
    EXPECT_EQ(tls->ReadAnswer().status, 200);
    const auto niceness = ThreadNiceness(agent.Pid());
    // The main thread, a listener per port and the two connections' threads.
    EXPECT_GE(niceness.size(), 5u);
    for (const auto& [thread, nice] : niceness) EXPECT_EQ(nice, 5) << "thread " << thread;
    EXPECT_EQ(agent.Stop(SIGTERM), 0);
}

}  // namespace
