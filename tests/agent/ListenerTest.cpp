// A real listener on a free port, with short limits, over real sockets: the
// time limits of a connection, the cap on connections, the bounded send and
// the threads that connections reuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "HTTPSServer.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"
#include "support/ServerCertificate.h"
#include "support/TempDir.h"
#include "win/ui/DialogProgram.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kLong = std::chrono::milliseconds(60s);
// The connection thread looks at its limits about twice a second; a loaded
// machine may take longer still.
constexpr auto kSlack = 5s;

// Limits that no case meets except the one it sets.
TConnectionLimits LongLimits() {
    TConnectionLimits limits;
    limits.handshakeTime = limits.requestTime = limits.idleTime = limits.sendStallTime = kLong;
    return limits;
}

// A listener with its own server certificate, running until the end of the test.
class RunningListener {
public:
    RunningListener(const TConnectionLimits& limits, bool tls, TRequestCallback onRequest = nullptr)
        : port_(FreeLoopbackPort()) {
        files_ = test_certificates::MakeServerCertificate(folder_);
        test_certificates::AddServerCertificate(storage_, files_);
        listener_ = std::make_unique<THTTPSServerListeningThread>(port_);
        listener_->limits = limits;
        listener_->useTls = tls;
        listener_->certificates = &storage_;
        listener_->responseSetting = true;
        listener_->onRequest = onRequest;
        listener_->Start();
        const auto deadline = Clock::now() + 10s;
        while (!PortOpen(port_) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
    ~RunningListener() {
        listener_->Stop();
        listener_->StopConnections();
        listener_.reset();
    }
    int Port() const { return port_; }
    std::string CaFile() const { return files_.certificate; }
    THTTPSServerListeningThread& Listener() { return *listener_; }
    // Waits until `count` open connections stand in `phase`; false when they
    // do not within the time.
    bool WaitForConnectionsIn(TConnectionPhase phase, int count,
                              std::chrono::milliseconds timeout = kLong) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            {
                TElSharedResourceLock lock(listener_->connectionsLock);
                int inPhase = 0;
                for (const auto& connection : listener_->connections) {
                    if (connection->phase == phase && !connection->evicted &&
                        !connection->finished) {
                        ++inPhase;
                    }
                }
                if (inPhase == count) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // When the open connection admitted `nth` (from 0) was last served.
    TConnectionClock::time_point IdleSinceOf(size_t nth) {
        TElSharedResourceLock lock(listener_->connectionsLock);
        for (const auto& connection : listener_->connections) {
            if (connection->evicted || connection->finished) continue;
            if (nth-- == 0) return connection->IdleSince();
        }
        return TConnectionClock::time_point::max();
    }

private:
    test_certificates::TempFolder folder_;
    test_certificates::CertificateFiles files_;
    TElMemoryCertStorage storage_;
    int port_;
    std::unique_ptr<THTTPSServerListeningThread> listener_;
};

// A client socket that the test drives byte by byte.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { close(fd_); }
    bool Connected() const { return connected_; }
    // False once the peer has closed.
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads what comes within the time; true when the peer closed (an end
    // or a reset).
    bool ClosedWithin(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return false;
    }
    // True when the peer ends the connection within the time, seen without
    // reading what it sent.
    bool EndedWithin(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLRDHUP, 0};
        return poll(&p, 1, static_cast<int>(timeout.count())) > 0 &&
               (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // Reads until `count` answers have come in all; false when the peer
    // closes or the time runs out first.
    bool ReadAnswers(size_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (CountAnswers() < count && Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            received_.append(buffer, static_cast<size_t>(n));
        }
        return CountAnswers() >= count;
    }
    // The status lines received so far.
    size_t CountAnswers() {
        for (size_t at; (at = received_.find("HTTP/1.1 ", scanned_)) != std::string::npos;) {
            ++answers_;
            scanned_ = at + 1;
        }
        // A status line cut by the end of a read is found on the next look.
        scanned_ = std::max(scanned_, received_.size() >= 8 ? received_.size() - 8 : 0);
        return answers_;
    }
    const std::string& Received() const { return received_; }
    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
    size_t scanned_ = 0;  // where CountAnswers looks next
    size_t answers_ = 0;
};

const std::string kKeptAliveGet = "GET /getLastErr HTTP/1.1\r\nHost: h\r\n\r\n";

// Sends `start`, then one more byte every 100 ms until the peer closes or
// the time runs out; the time from the first byte to the close.
std::chrono::milliseconds DribbleUntilClosed(RawClient& client, const std::string& start,
                                             std::chrono::milliseconds timeout) {
    const auto begun = Clock::now();
    client.Send(start);
    while (Clock::now() - begun < timeout) {
        if (client.ClosedWithin(100ms) || !client.Send("a")) break;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
}

struct DeadlineCase {
    const char* name;
    std::chrono::milliseconds TConnectionLimits::*limit;
    bool tls;
    // What the client does; gives the time from its start to the close.
    std::function<std::chrono::milliseconds(RawClient&, std::chrono::milliseconds timeout)> act;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class DeadlineTest : public testing::TestWithParam<DeadlineCase> {};

TEST_P(DeadlineTest, closes_the_connection_once_its_limit_has_passed) {
    const DeadlineCase& c = GetParam();
    TConnectionLimits limits = LongLimits();
    const auto limit = std::chrono::milliseconds(1500);
    limits.*c.limit = limit;
    RunningListener listener(limits, c.tls);
    RawClient client(listener.Port());
    ASSERT_TRUE(client.Connected());
    const auto closedAfter = c.act(client, limit + kSlack);
    // The connection is served by its own rules up to the limit, and not for
    // long after it.
    EXPECT_GE(closedAfter, limit - 200ms);
    EXPECT_LT(closedAfter, limit + kSlack);
}

std::chrono::milliseconds Quiet(RawClient& client, std::chrono::milliseconds timeout) {
    const auto begun = Clock::now();
    client.ClosedWithin(timeout);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineTest,
    testing::Values(
        DeadlineCase{"silent_tls_client", &TConnectionLimits::handshakeTime, true, Quiet},
        DeadlineCase{"tls_hello_cut_short", &TConnectionLimits::handshakeTime, true,
                     [](RawClient& client, std::chrono::milliseconds timeout) {
                         return DribbleUntilClosed(client, std::string("\x16\x03\x01\x02\x00", 5),
                                                   timeout);
                     }},
        DeadlineCase{"headers_a_byte_at_a_time", &TConnectionLimits::requestTime, false,
                     [](RawClient& client, std::chrono::milliseconds timeout) {
                         return DribbleUntilClosed(client, "GET / HTTP/1.1\r\nX: ", timeout);
                     }},
        DeadlineCase{"body_a_byte_at_a_time", &TConnectionLimits::requestTime, false,
                     [](RawClient& client, std::chrono::milliseconds timeout) {
                         return DribbleUntilClosed(
                             client, "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", timeout);
                     }},
        DeadlineCase{"second_request_a_byte_at_a_time", &TConnectionLimits::requestTime, false,
                     [](RawClient& client, std::chrono::milliseconds timeout) {
                         return DribbleUntilClosed(
                             client, kKeptAliveGet + "GET / HTTP/1.1\r\nX: ", timeout);
                     }},
        DeadlineCase{"quiet_after_an_answer", &TConnectionLimits::idleTime, false,
                     [](RawClient& client, std::chrono::milliseconds timeout) {
                         client.Send(kKeptAliveGet);
                         return Quiet(client, timeout);
                     }},
        DeadlineCase{"quiet_from_the_start", &TConnectionLimits::idleTime, false, Quiet}),
    [](const auto& info) { return std::string(info.param.name); });

// A dialog program that keeps its dialog open for a while and then cancels.
class SlowDialog {
public:
    explicit SlowDialog(const char* seconds) {
        WriteFile(folder_ / "dialog", std::string("#!/bin/sh\nsleep ") + seconds + "\nexit 1\n");
        std::filesystem::permissions(folder_ / "dialog", std::filesystem::perms::owner_all);
        win::SetDialogProgram((folder_ / "dialog").string());
    }
    ~SlowDialog() { win::SetDialogProgram(win::kDefaultDialogProgram); }

private:
    TempDir folder_;
};

// A dialog program that keeps its dialog open until the test lets it go (or
// its folder goes), then cancels.
class HeldDialog {
public:
    HeldDialog() : hold_(folder_ / "hold") {
        WriteFile(hold_, "");
        WriteFile(folder_ / "dialog", "#!/bin/sh\nwhile [ -e '" + hold_.string() +
                                          "' ]; do sleep 0.05; done\nexit 1\n");
        std::filesystem::permissions(folder_ / "dialog", std::filesystem::perms::owner_all);
        win::SetDialogProgram((folder_ / "dialog").string());
    }
    ~HeldDialog() {
        Release();
        win::SetDialogProgram(win::kDefaultDialogProgram);
    }
    void Release() {
        std::error_code ignored;
        std::filesystem::remove(hold_, ignored);
    }

private:
    TempDir folder_;
    std::filesystem::path hold_;
};

TEST(ConnectionLimitsTest, connection_whose_request_is_in_a_handler_is_never_idle) {
    SlowDialog dialog("3");
    TConnectionLimits limits = LongLimits();
    limits.idleTime = limits.requestTime = 1s;
    RunningListener listener(limits, false);
    auto connection = TestConnection::Plain(listener.Port());
    const auto sent = Clock::now();
    connection->Send(RawRequest("POST", "/OpenFile", "", true));
    const HttpAnswer answer = connection->ReadAnswer(20s);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(connection->ClosedByPeer(kSlack + 1s));
    // Its idle time starts with the answer, after the 3 s dialog.
    EXPECT_GE(Clock::now() - sent, 3s + limits.idleTime);
}

TEST(ConnectionLimitsTest, quiet_websocket_stays_open) {
    TConnectionLimits limits = LongLimits();
    limits.idleTime = 1s;
    RunningListener listener(limits, false);
    namespace beast = boost::beast;
    boost::asio::io_context io;
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(listener.Port())});
    ws.handshake("127.0.0.1", "/");
    std::this_thread::sleep_for(2500ms);
    ws.text(true);
    ws.write(boost::asio::buffer(std::string("abc")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "Response: abc");
}

TEST(ConnectionLimitsTest, tls_client_that_finished_its_handshake_is_idle_not_late) {
    TConnectionLimits limits = LongLimits();
    limits.handshakeTime = 1s;
    RunningListener listener(limits, true);
    auto connection = TestConnection::Tls(listener.Port(), listener.CaFile());
    std::this_thread::sleep_for(2500ms);
    connection->Send(RawRequest("GET", "/getLastErr", "", true));
    EXPECT_EQ(connection->ReadAnswer().status, 200);
}

// Sends one kept-alive request on `connection`; the answer's status, or 0
// when none came.
int Serve(TestConnection& connection) {
    try {
        connection.Send(kKeptAliveGet);
        return connection.ReadAnswer(kLong).status;
    } catch (const std::exception&) {
        return 0;
    }
}

// Opens `count` connections that are each served once, one after another,
// so that each has waited less long than the one before it.
std::vector<std::unique_ptr<TestConnection>> ServedConnections(RunningListener& listener,
                                                               int count) {
    std::vector<std::unique_ptr<TestConnection>> served;
    for (int i = 0; i < count; ++i) {
        served.push_back(TestConnection::Plain(listener.Port()));
        EXPECT_EQ(Serve(*served.back()), 200);
        EXPECT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, i + 1));
    }
    return served;
}

// A full port closes the connection that has waited longest since it was
// last served, and keeps the others.
TEST(ConnectionLimitsTest, full_port_closes_the_connection_idle_longest) {
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 3;
    RunningListener listener(limits, false);
    auto idle = ServedConnections(listener, 3);
    // The first one is served again: the second has now waited longest.
    EXPECT_EQ(Serve(*idle[0]), 200);
    ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, 3));
    const HttpAnswer answer = HttpRequest(listener.Port(), "GET", "/getLastErr");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(idle[1]->ClosedByPeer(kSlack));
    EXPECT_EQ(Serve(*idle[0]), 200);
    EXPECT_EQ(Serve(*idle[2]), 200);
}

// Another user's connections are closed before they count against the cap:
// none of them makes room by closing one of this user's.
TEST(ConnectionLimitsTest, another_users_connections_on_a_full_port_close_none_of_the_owners) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 4;
    RunningListener listener(limits, false);
    auto owners = ServedConnections(listener, 4);
    EXPECT_EQ(ServedForAnotherUser(listener.Port(), 200), 0)
        << "every foreign connection is closed without a byte";
    // Each waits again before the next is served, so that they have waited
    // in this order: an answer arrives before its connection waits again.
    for (size_t i = 0; i < owners.size(); ++i) {
        EXPECT_EQ(Serve(*owners[i]), 200) << i;
        ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, 4));
    }
    // The port was full: one more of this user's closes the one idle longest.
    EXPECT_EQ(HttpRequest(listener.Port(), "GET", "/getLastErr").status, 200);
    EXPECT_TRUE(owners[0]->ClosedByPeer(kSlack));
}

// A connection whose request has begun, or whose answer is still leaving,
// is kept while others wait between requests, even when it was served
// before all of them.
struct KeptCase {
    const char* name;
    // Brings the first connection into its state; may hold bytes for later.
    std::function<void(RawClient&)> hold;
    // Completes what it holds; the answers it then expects in all.
    std::function<size_t(RawClient&)> finish;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptConnectionTest : public testing::TestWithParam<KeptCase> {};

TEST_P(KeptConnectionTest, full_port_closes_one_waiting_between_requests_instead) {
    const KeptCase& c = GetParam();
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 3;
    RunningListener listener(limits, false);
    RawClient kept(listener.Port());
    kept.Send(kKeptAliveGet);
    ASSERT_TRUE(kept.ReadAnswers(1, kLong));
    ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, 1));
    c.hold(kept);
    std::unique_ptr<TestConnection> second = TestConnection::Plain(listener.Port());
    std::unique_ptr<TestConnection> third = TestConnection::Plain(listener.Port());
    // Served until, by the clock, the kept one has waited longest and the
    // second longer than the third: an answer arrives before its
    // connection waits again.
    const auto deadline = Clock::now() + kLong;
    do {
        ASSERT_EQ(Serve(*second), 200);
        ASSERT_EQ(Serve(*third), 200);
        ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, 2));
        ASSERT_LT(Clock::now(), deadline);
    } while (listener.IdleSinceOf(0) >= listener.IdleSinceOf(1) ||
             listener.IdleSinceOf(1) >= listener.IdleSinceOf(2));
    EXPECT_EQ(HttpRequest(listener.Port(), "GET", "/getLastErr").status, 200);
    EXPECT_TRUE(second->ClosedByPeer(kSlack)) << "the one waiting longest between requests";
    const size_t answers = c.finish(kept);
    EXPECT_TRUE(kept.ReadAnswers(answers, kLong)) << kept.CountAnswers() << " of " << answers;
    EXPECT_EQ(Serve(*third), 200);
}

const std::string kPostHead = "POST /getLastErr HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n";
constexpr int kPipelined = 50000;

// A peer that does not read: the agent's send of its answers waits.
void HoldUpAnswers(RawClient& client) {
    std::string pipeline;
    for (int i = 0; i < kPipelined; ++i) pipeline += kKeptAliveGet;
    // The agent stops reading while it cannot send: the rest goes from a
    // thread of its own.
    std::thread([fd = dup(client.Handle()), pipeline] {
        (void)!send(fd, pipeline.data(), pipeline.size(), MSG_NOSIGNAL);
        close(fd);
    }).detach();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptConnectionTest,
    testing::Values(KeptCase{
                        "sending_a_body",
                        [](RawClient& client) { client.Send(kPostHead + std::string(10, 'a')); },
                        [](RawClient& client) {
                            client.Send(std::string(90, 'a'));
                            return size_t{2};
                        }},
                    KeptCase{"answer_held_up_by_a_peer_that_does_not_read", HoldUpAnswers,
                             [](RawClient&) { return size_t{1 + kPipelined}; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection's idle time starts when its answer has been sent: after a
// long handler it has waited less long than those served meanwhile.
TEST(ConnectionLimitsTest, idle_time_starts_when_the_answer_has_been_sent) {
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 3;
    RunningListener listener(limits, false);
    HeldDialog dialog;  // let go before the listener waits for its connections
    auto held = TestConnection::Plain(listener.Port());
    held->Send(RawRequest("POST", "/OpenFile", "", true));
    ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kBusy, 1));
    // Opened while the handler runs (which holds back their requests).
    std::vector<std::unique_ptr<TestConnection>> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(TestConnection::Plain(listener.Port()));
        ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, i + 1));
    }
    dialog.Release();
    EXPECT_EQ(held->ReadAnswer(kLong).status, 200);
    ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kWaiting, 3));
    EXPECT_EQ(HttpRequest(listener.Port(), "GET", "/getLastErr").status, 200);
    EXPECT_TRUE(others[0]->ClosedByPeer(kSlack));
    EXPECT_EQ(Serve(*held), 200);
    EXPECT_EQ(Serve(*others[1]), 200);
}

// Until its thread runs it, a new connection has waited since its admission,
// not since the clock's start: a full port closes the others first.
TEST(ConnectionLimitsTest, connection_not_yet_running_has_waited_since_its_admission) {
    const auto before = TConnectionClock::now();
    THTTPSServerThread admitted(nullptr, std::make_unique<TElSocket>());
    EXPECT_GE(admitted.IdleSince(), before);
    EXPECT_LE(admitted.IdleSince(), TConnectionClock::now());
}

// A new connection to a full port whose connections are all kept is closed
// without a byte.
void ExpectNoRoomForNewcomer(int port) {
    RawClient newcomer(port);
    newcomer.Send(kKeptAliveGet);
    EXPECT_TRUE(newcomer.ClosedWithin(kSlack));
    EXPECT_EQ(newcomer.Received(), "") << "no room: closed without a byte";
}

TEST(ConnectionLimitsTest, connections_in_handlers_are_never_closed_to_make_room) {
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 2;
    RunningListener listener(limits, false);
    HeldDialog dialog;  // let go before the listener waits for its connections
    // One runs its dialog, the other waits for the handler lock.
    std::vector<std::unique_ptr<TestConnection>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(TestConnection::Plain(listener.Port()));
        busy.back()->Send(RawRequest("POST", "/OpenFile", "", true));
    }
    ASSERT_TRUE(listener.WaitForConnectionsIn(TConnectionPhase::kBusy, 2));
    ExpectNoRoomForNewcomer(listener.Port());
    dialog.Release();
    for (auto& connection : busy) EXPECT_EQ(connection->ReadAnswer(20s).status, 200);
}

// A request log that keeps each entry from being written until the test
// lets it go, as a slow disk would.
class HeldRequestLog {
public:
    HeldRequestLog() {
        std::lock_guard<std::mutex> lock(lock_);
        holding_ = 0;
        released_ = false;
    }
    ~HeldRequestLog() { Release(); }
    static void Write(TElHTTPServerRequestParams*) {
        std::unique_lock<std::mutex> lock(lock_);
        ++holding_;
        changed_.notify_all();
        changed_.wait(lock, [] { return released_; });
    }
    bool WaitUntilHolding(int count) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, kLong, [count] { return holding_ == count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    static inline std::mutex lock_;
    static inline std::condition_variable changed_;
    static inline int holding_ = 0;
    static inline bool released_ = false;
};

// A request that has arrived whole waits for the log like for the handler
// lock: its connection is not closed to make room.
TEST(ConnectionLimitsTest, connection_whose_whole_request_is_being_logged_is_kept) {
    TConnectionLimits limits = LongLimits();
    limits.maxConnections = 1;
    RunningListener listener(limits, false, &HeldRequestLog::Write);
    HeldRequestLog log;  // let go before the listener waits for its connections
    auto logged = TestConnection::Plain(listener.Port());
    logged->Send(RawRequest("GET", "/getLastErr", "", true));
    ASSERT_TRUE(log.WaitUntilHolding(1));
    ExpectNoRoomForNewcomer(listener.Port());
    log.Release();
    EXPECT_EQ(logged->ReadAnswer(20s).status, 200);
}

// A client that pipelines requests and reads its answers late, or never.
struct SlowReaderCase {
    const char* name;
    int requests;
    std::chrono::milliseconds sendStallTime;
    // How long the client reads nothing; 0 for never.
    std::chrono::milliseconds pause;
    // Where the connection stands while the client reads nothing: its
    // answers wait to leave, or all have been handed to the system.
    TConnectionPhase duringPause;
};

void PrintTo(const SlowReaderCase& c, std::ostream* os) { *os << c.name; }

class SlowReaderTest : public testing::TestWithParam<SlowReaderCase> {};

TEST_P(SlowReaderTest, gets_every_answer_unless_none_leaves_for_the_stall_limit) {
    const SlowReaderCase& c = GetParam();
    TConnectionLimits limits = LongLimits();
    limits.sendStallTime = c.sendStallTime;
    RunningListener listener(limits, false);
    RawClient client(listener.Port());
    std::string pipeline;
    for (int i = 0; i < c.requests; ++i) pipeline += kKeptAliveGet;
    std::thread sender([&] { client.Send(pipeline); });
    if (c.pause == 0ms) {
        // Reading would let the answers leave: the agent must give up by
        // itself, and the client learn of it without reading.
        const auto start = Clock::now();
        EXPECT_TRUE(client.EndedWithin(kLong - 10s));
        EXPECT_GE(Clock::now() - start, c.sendStallTime);
        sender.join();
        EXPECT_TRUE(client.ClosedWithin(kSlack));
        EXPECT_LT(client.CountAnswers(), static_cast<size_t>(c.requests))
            << "the rest of the output was dropped";
        return;
    }
    std::this_thread::sleep_for(c.pause);  // the client is busy elsewhere
    EXPECT_TRUE(listener.WaitForConnectionsIn(c.duringPause, 1));
    EXPECT_TRUE(client.ReadAnswers(static_cast<size_t>(c.requests), kLong))
        << client.CountAnswers() << " of " << c.requests;
    sender.join();
    EXPECT_FALSE(client.EndedWithin(0ms)) << "the connection stays open";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowReaderTest,
                         testing::Values(
                             // The agent's send waits, and no byte leaves for the limit.
                             SlowReaderCase{"never_reads", 50000, 1s, 0ms, TConnectionPhase::kBusy},
                             // The agent's send waits for a few seconds, within the limit.
                             SlowReaderCase{"pauses_reading_then_reads", 50000, kLong, 4s,
                                            TConnectionPhase::kBusy},
                             // The system's buffers take every answer: nothing waits to leave,
                             // however long the client pauses.
                             SlowReaderCase{"pauses_past_the_limit_with_every_answer_handed_over",
                                            1000, 1s, 3s, TConnectionPhase::kWaiting}),
                         [](const auto& info) { return std::string(info.param.name); });

// A thread whose connection failed in TLS serves the next one cleanly: no
// error of the first is left behind for the second.
TEST(ConnectionThreadsTest, thread_reused_after_a_failed_handshake_serves_cleanly) {
    RunningListener listener(LongLimits(), true);
    TConnectionThreadPool& threads = listener.Listener().connectionThreads;
    for (int round = 0; round < 3; ++round) {
        RawClient garbage(listener.Port());
        garbage.Send(std::string("\x16\x03\x01\x00\x05hello-not-tls", 18));
        EXPECT_TRUE(garbage.ClosedWithin(kSlack));
        // A waiting thread takes the next connection.
        auto deadline = Clock::now() + 10s;
        while (threads.Waiting() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        const int waiting = threads.Waiting();
        ASSERT_GT(waiting, 0);
        auto good = TestConnection::Tls(listener.Port(), listener.CaFile());
        good->Send(RawRequest("GET", "/getLastErr", "", false));
        EXPECT_EQ(good->ReadAnswer().status, 200) << "round " << round;
        EXPECT_TRUE(good->ClosedByPeer());
        deadline = Clock::now() + 10s;
        while (threads.Waiting() != waiting && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(threads.Waiting(), waiting) << "no thread was added for it";
    }
}

// The listener's look at a connection on a full port. Its thread may take
// the connection's bytes between the listener's two looks (the unread bytes,
// then the phase); a thread marks the connection arriving before it reads.
struct ObservedPhaseCase {
    const char* name;
    TConnectionPhase phase;  // at the listener's first look
    bool unread;             // bytes not read at the first look
    bool readMeanwhile;      // the thread marks the phase and takes them meanwhile
    TConnectionPhase seen;
};

void PrintTo(const ObservedPhaseCase& c, std::ostream* os) { *os << c.name; }

class ObservedPhaseTest : public testing::TestWithParam<ObservedPhaseCase> {};

TEST_P(ObservedPhaseTest, a_connection_whose_bytes_have_come_is_not_waiting) {
    const ObservedPhaseCase& c = GetParam();
    std::atomic<TConnectionPhase> phase{c.phase};
    const TConnectionPhase seen = ObservedPhase(phase, [&] {
        const bool unread = c.unread;
        if (c.readMeanwhile) {
            if (phase == TConnectionPhase::kWaiting) phase = TConnectionPhase::kArriving;
            return false;  // the thread has taken them
        }
        return unread;
    });
    EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObservedPhaseTest,
    testing::Values(ObservedPhaseCase{"nothing_has_come", TConnectionPhase::kWaiting, false, false,
                                      TConnectionPhase::kWaiting},
                    ObservedPhaseCase{"bytes_not_read_yet", TConnectionPhase::kWaiting, true, false,
                                      TConnectionPhase::kArriving},
                    ObservedPhaseCase{"bytes_taken_between_the_two_looks",
                                      TConnectionPhase::kWaiting, true, true,
                                      TConnectionPhase::kArriving},
                    ObservedPhaseCase{"request_arriving", TConnectionPhase::kArriving, false, false,
                                      TConnectionPhase::kArriving},
                    ObservedPhaseCase{"busy_with_pipelined_bytes", TConnectionPhase::kBusy, true,
                                      false, TConnectionPhase::kBusy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionLimitsTest, connections_per_port_keep_within_the_open_file_limit) {
    const std::vector<std::pair<uint64_t, int>> cases = {
        {UINT64_MAX, 512}, {1u << 20, 512}, {1280, 512}, {1279, 511},
        {1024, 384},       {280, 16},       {0, 16}};
    for (const auto& [files, perPort] : cases) {
        EXPECT_EQ(ConnectionsPerPort(files), perPort) << files;
    }
}

}  // namespace
