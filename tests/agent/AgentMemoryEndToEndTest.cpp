// The real quillet binary's memory for request bodies: a body is held once
// and let go when its request ends, and the bodies held at once stay within
// one budget for the whole process. Memory is read from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = size_t{1} << 20;
// The agent's budget for bodies held at once.
constexpr size_t kBodyBudget = 256 * kMiB;

// A body of one parameter that no handler of /getLastErr reads.
std::string Body(size_t size) { return "x=" + std::string(size - 2, 'a'); }

std::string Post(const std::string& body) { return RawRequest("POST", "/getLastErr", body, true); }

std::unique_ptr<TestConnection> Connect(const AgentProcess& agent, bool tls) {
    return tls ? TestConnection::Tls(kHttpsPort, agent.CaFile().string())
               : TestConnection::Plain(kHttpPort);
}

double Mb(long kib) { return static_cast<double>(kib) * 1024 / 1e6; }

// One parameter, or as many short pairs as fit. Each body is made by its
// test, so that listing the tests holds none of them.
struct OneBodyCase {
    const char* name;
    bool tls;
    std::string (*body)();
};

void PrintTo(const OneBodyCase& c, std::ostream* os) { *os << c.name; }

std::string ManyPairs(size_t size) {
    std::string body;
    for (size_t i = 0; body.size() + 16 < size; ++i) body += "p" + std::to_string(i) + "&";
    body.resize(size, 'a');
    return body;
}

class OneBodyMemoryTest : public testing::TestWithParam<OneBodyCase> {};

TEST_P(OneBodyMemoryTest, peaks_under_two_and_a_half_times_its_size) {
    const std::string body = GetParam().body();
    const size_t size = body.size();
    const std::string request = Post(body);
    AgentProcess agent;
    agent.Start();
    auto connection = Connect(agent, GetParam().tls);
    connection->Send(Post("x=1"));
    ASSERT_EQ(connection->ReadAnswer().status, 200);
    const long idleKb = agent.MemoryKb();
    agent.ResetPeakMemory();

    connection->Send(request);
    EXPECT_EQ(connection->ReadAnswer(60s).status, 200);
    const long aboveIdleKb = agent.PeakMemoryKb() - idleKb;
    std::cout << GetParam().name << ": idle " << Mb(idleKb) << " MB, peak " << Mb(aboveIdleKb)
              << " MB above idle\n";
    EXPECT_LT(aboveIdleKb, static_cast<long>(5 * size / 2 / 1024));
}

std::string OneValue() { return Body(64 * kMiB); }
std::string MillionsOfPairs() { return ManyPairs(64 * kMiB); }

INSTANTIATE_TEST_SUITE_P(Cases, OneBodyMemoryTest,
                         testing::Values(OneBodyCase{"one_value", false, OneValue},
                                         OneBodyCase{"one_value_over_tls", true, OneValue},
                                         OneBodyCase{"millions_of_pairs", false, MillionsOfPairs}),
                         [](const auto& info) { return std::string(info.param.name); });

// Kept-alive connections keep nothing of the bodies they carried.
TEST(BodyMemoryTest, six_kept_alive_connections_give_their_bodies_back) {
    const long limitKb = 100'000'000 / 1024;  // 100 MB
    const std::string request = Post(Body(60 * kMiB));
    AgentProcess agent;
    agent.Start();
    std::vector<std::unique_ptr<TestConnection>> connections;
    for (int i = 0; i < 6; ++i) {
        connections.push_back(Connect(agent, i % 2 == 1));
        connections.back()->Send(request);
        ASSERT_EQ(connections.back()->ReadAnswer(60s).status, 200) << "connection " << i;
    }
    const auto answered = Clock::now();
    const auto deadline = answered + 30s;
    while (agent.MemoryKb() >= limitKb && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const long heldKb = agent.MemoryKb();
    std::cout << "after six 60 MiB bodies: " << Mb(heldKb) << " MB after "
              << std::chrono::duration<double>(Clock::now() - answered).count() << " s (peak "
              << Mb(agent.PeakMemoryKb()) << " MB)\n";
    EXPECT_LT(heldKb, limitKb);
    for (auto& connection : connections) {
        connection->Send(Post("x=1"));
        EXPECT_EQ(connection->ReadAnswer().status, 200) << "still kept alive";
    }
}

// The answer to a POST of `body` on a new connection; 0 when none came (the
// agent closed before the whole request went out, without an answer).
int PostStatus(const std::string& body) {
    try {
        auto connection = TestConnection::Plain(kHttpPort);
        connection->Send(Post(body));
        return connection->ReadAnswer(60s).status;
    } catch (const std::exception&) {
        return 0;
    }
}

// Waits until the agent has read every byte its connections of `port` were
// sent: no receive queue of its side holds any, look after look.
bool AgentHasReadAll(int port) {
    const auto deadline = Clock::now() + 60s;
    for (int quietLooks = 0; quietLooks < 3; std::this_thread::sleep_for(100ms)) {
        if (Clock::now() > deadline) return false;
        bool quiet = true;
        for (const TcpLine& line : TcpTable()) {
            if (line.localPort == port && line.state == "01" && line.receiveQueue > 0)
                quiet = false;
        }
        quietLooks = quiet ? quietLooks + 1 : 0;
    }
    return true;
}

struct BudgetCase {
    const char* name;
    // Sent whole or in part: the agent refuses it before its end. Made by
    // the test, as the bodies above.
    std::string (*request)();
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BodyBudgetTest : public testing::TestWithParam<BudgetCase> {};

std::string Head(size_t length) {
    return "POST /getLastErr HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) +
           "\r\n";
}

std::string Chunked(size_t total) {
    std::string chunk = "100000\r\n" + std::string(kMiB, 'a') + "\r\n";
    std::string body;
    for (size_t done = 0; done < total; done += kMiB) body += chunk;
    return "POST /getLastErr HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body +
           "0\r\n\r\n";
}

TEST_P(BodyBudgetTest, body_past_it_is_refused_while_a_smaller_one_is_served) {
    AgentProcess agent;
    agent.Start();
    // A body of a refused method on a kept-alive connection holds nothing
    // after its answer.
    auto put = TestConnection::Plain(kHttpPort);
    put->Send(RawRequest("PUT", "/getLastErr", Body(15 * kMiB), true));
    ASSERT_EQ(put->ReadAnswer(30s).status, 400);
    // Four requests have sent 60 MiB each of bodies that have not ended:
    // once the agent has read them, it holds 240 MiB for them.
    std::vector<std::unique_ptr<TestConnection>> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(TestConnection::Plain(kHttpPort));
        holders.back()->Send(Head(61 * kMiB) + "\r\n" + std::string(60 * kMiB, 'a'));
    }
    ASSERT_TRUE(AgentHasReadAll(kHttpPort));

    auto refused = TestConnection::Plain(kHttpPort);
    try {
        refused->Send(GetParam().request());
    } catch (const std::exception&) {
        // Refused before the whole request went out.
    }
    EXPECT_EQ(refused->ReadAnswer(30s).status, 413);
    EXPECT_TRUE(refused->ClosedByPeer(10s));

    const std::string fits(kBodyBudget - 240 * kMiB - kMiB, 'a');
    EXPECT_EQ(HttpRequest(kHttpPort, "POST", "/getLastErr", "x=" + fits).status, 200)
        << "a body within what is left";

    // Connections that end give their share back.
    holders.clear();
    int status = 0;
    for (const auto deadline = Clock::now() + 30s; status != 200 && Clock::now() < deadline;) {
        status = PostStatus(Body(32 * kMiB));
    }
    EXPECT_EQ(status, 200) << "the share of the ended connections is free again";
}

std::string ChunksAddingUp() { return Chunked(32 * kMiB); }
std::string AnnouncedThenSent() { return Head(32 * kMiB) + "\r\n" + Body(32 * kMiB); }

INSTANTIATE_TEST_SUITE_P(Cases, BodyBudgetTest,
                         testing::Values(BudgetCase{"chunks_adding_up", ChunksAddingUp},
                                         BudgetCase{"announced_then_sent", AnnouncedThenSent}),
                         [](const auto& info) { return std::string(info.param.name); });

// An announced length holds nothing of the budget: connections that announce
// bodies at the limit, more than the budget together, and send none of them
// leave every other request with a body served.
TEST(AnnouncedBodyTest, bodies_announced_and_never_sent_hold_nothing_of_the_budget) {
    AgentProcess agent;
    agent.Start();
    std::vector<std::unique_ptr<TestConnection>> announcers;
    for (int i = 0; i < 5; ++i) {
        announcers.push_back(TestConnection::Plain(kHttpPort));
        announcers.back()->Send(Head(64 * kMiB) + "Expect: 100-continue\r\n\r\n");
        // The answer "100 Continue" says that the agent has taken the headers.
        ASSERT_EQ(announcers.back()->ReadAnswer(30s).status, 100) << "announcer " << i;
    }
    EXPECT_EQ(HttpRequest(kHttpPort, "POST", "/getLastErr", "x=1").status, 200);
    EXPECT_EQ(PostStatus(Body(32 * kMiB)), 200) << "a large body as well";
    for (auto& announcer : announcers) {
        EXPECT_FALSE(announcer->ClosedByPeer(300ms)) << "announcing alone is no fault";
    }
}

}  // namespace
