// tlsprobe's connection threads: connection 1 alone, then the rest at once,
// at most 32 at a time, every one made, and client certificates.

#include <gtest/gtest.h>

#include <set>

#include "support/TestPki.h"
#include "support/TlsProbeRun.h"
#include "support/TlsTestServer.h"

namespace tlsprobe::test {
namespace {

const std::string kReply = "HTTP/1.0 200 OK\r\n\r\nthreads\n";

// The main thread's launch and result lines, in the order printed.
std::vector<std::string> slot_lines(const std::string& out) {
    // Keeps only launch and result lines, without their newline. Launch lines keep the trailing
    // space tlsprobe prints after the slot number.
    std::vector<std::string> lines;
    for (const auto& m : all_matches(out,
                                     "(Launched thread in slot \\d+ |Thread in slot \\d+ "
                                     "returned -?\\d+)\n")) {
        lines.push_back(m[1]);
    }
    return lines;
}

struct CountCase {
    const char* name;
    const char* option;
    // Expected lines in printed order. Every connection adds one launch line and one result line,
    // so half their count is the number of requests.
    std::vector<std::string> slotLines;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class TlsProbeConnectionCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(TlsProbeConnectionCount, FirstConnectionRunsAloneThenTheRest) {
    const CountCase& c = GetParam();
    TlsTestServer server(TestPki::get().localhost, {.reply = kReply});
    const ChildResult result = probe_localhost(server.port(), {"-c", c.option});

    EXPECT_EQ(result.exitStatus, 0);
    const std::vector<std::string> lines = slot_lines(result.out);
    // Up to four lines, the whole order is fixed. Past that, only the first four are fixed: for -c
    // 3 these are connection 1's launch and result, then the two launches of the rest.
    if (c.slotLines.size() <= 4) {
        EXPECT_EQ(lines, c.slotLines) << result.out;
    } else {
        // Connections 2 and 3 run together, so their results come in either order.
        ASSERT_EQ(lines.size(), c.slotLines.size()) << result.out;
        EXPECT_EQ(std::vector(lines.begin(), lines.begin() + 4),
                  std::vector(c.slotLines.begin(), c.slotLines.begin() + 4));
        EXPECT_EQ(std::multiset(lines.begin() + 4, lines.end()),
                  std::multiset(c.slotLines.begin() + 4, c.slotLines.end()));
    }
    // E.g. six lines for -c 3 mean three requests served.
    EXPECT_EQ(server.served().size(), (c.slotLines.size()) / 2);
    // Standard error must hold no "is in state" text for any connection.
    EXPECT_EQ(result.err.find("is in state"), std::string::npos);
}

const std::vector<std::string> kOneConnection = {"Launched thread in slot 0 ",
                                                 "Thread in slot 0 returned 0"};

// Zero and negative counts fall back to one connection. With three, connection 1 ends before
// connections 2 and 3 start; those take slots 0 and 1, so slot 0 is used again.
INSTANTIATE_TEST_SUITE_P(
    TlsProbe, TlsProbeConnectionCount,
    ::testing::Values(CountCase{"zero_makes_one", "0", kOneConnection},
                      CountCase{"one", "1", kOneConnection},
                      CountCase{"negative_makes_one", "-4", kOneConnection},
                      CountCase{"three_reuse_slot_zero",
                                "3",
                                {"Launched thread in slot 0 ", "Thread in slot 0 returned 0",
                                 "Launched thread in slot 0 ", "Launched thread in slot 1 ",
                                 "Thread in slot 0 returned 0", "Thread in slot 1 returned 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsProbeConnectionThreads, FortyConnectionsRunAtMost32AtOnceAndAllAreMade) {
    // Each connection stays open a while, so the launcher meets the limit.
    TlsTestServer server(TestPki::get().localhost,
                         {.reply = kReply, .hold = std::chrono::milliseconds(300)});
    const ChildResult result = probe_localhost(server.port(), {"-c", "40"});

    EXPECT_EQ(result.exitStatus, 0);
    // A run killed at its timeout would make the counts below meaningless.
    ASSERT_FALSE(result.timedOut);
    int running = 0;
    int mostRunning = 0;
    int launched = 0;
    int succeeded = 0;
    std::set<int> slotsSeen;
    for (const auto& m : all_matches(result.out,
                                     "(Launched thread in slot (\\d+) |Thread in slot "
                                     "(\\d+) returned (-?\\d+))\n")) {
        // A launch line fills group 2; a result line fills groups 3 and 4 instead.
        if (!m[2].empty()) {
            ++launched;
            // running rises on each launch and falls on each result, so its highest value is the
            // most threads shown running at once.
            mostRunning = std::max(mostRunning, ++running);
            slotsSeen.insert(std::stoi(m[2]));
        } else {
            --running;
            // Adds one when the thread returned 0.
            succeeded += m[4] == "0";
        }
    }
    EXPECT_EQ(launched, 40);
    EXPECT_EQ(succeeded, 40);
    EXPECT_EQ(running, 0);
    // Connections 2 to 33 fill every slot before the launcher has to wait.
    EXPECT_EQ(mostRunning, 32);
    // The highest slot seen is 31, so all 32 slots, numbered from 0, were used.
    EXPECT_EQ(*slotsSeen.rbegin(), 31);
    EXPECT_EQ(server.served().size(), 40u);
    // The server's own count of open connections must agree: more than one at a time, never more
    // than 32.
    EXPECT_LE(server.mostOpenAtOnce(), 32);
    EXPECT_GT(server.mostOpenAtOnce(), 1);
}

struct ClientCertificateCase {
    const char* name;
    bool passwordDatabase;
    std::vector<std::string> options;
    // The client subject the server reports, or nullopt when no client certificate was presented.
    std::optional<std::string> expectedSubject;
};

void PrintTo(const ClientCertificateCase& c, std::ostream* os) { *os << c.name; }

class TlsProbeClientCertificate : public ::testing::TestWithParam<ClientCertificateCase> {};

TEST_P(TlsProbeClientCertificate, IsOfferedWhenTheDatabaseHoldsItsKey) {
    const ClientCertificateCase& c = GetParam();
    // The server asks for certificates issued by the test CA but still serves clients that send
    // none, so every case must succeed with one request.
    TlsTestServer server(
        TestPki::get().localhost,
        {.reply = kReply, .clientCertificateAuthority = TestPki::get().caCertificate});
    const ChildResult result = probe_localhost(
        server.port(), c.options,
        c.passwordDatabase ? TestPki::get().passwordDatabase : TestPki::get().database);

    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Thread in slot 0 returned 0\n"), std::string::npos) << result.out;
    ASSERT_EQ(server.served().size(), 1u);
    EXPECT_EQ(server.served()[0].clientSubject, c.expectedSubject);
}

// The server reports the subject with a leading slash.
const std::string kClientName = std::string("/") + kClientSubject;

// Without -n, the certificate is chosen from the server's CA names. A nickname not in the
// database, or a protected database opened with a wrong or missing -w password, leaves the
// connection without a certificate.
INSTANTIATE_TEST_SUITE_P(
    TlsProbe, TlsProbeClientCertificate,
    ::testing::Values(
        ClientCertificateCase{"by_nickname", false, {"-n", kClientNickname}, kClientName},
        ClientCertificateCase{"chosen_by_the_servers_ca_names", false, {}, kClientName},
        ClientCertificateCase{
            "nickname_not_in_the_database", false, {"-n", "nobody"}, std::nullopt},
        ClientCertificateCase{"right_database_password",
                              true,
                              {"-n", kClientNickname, "-w", kDatabasePassword},
                              kClientName},
        ClientCertificateCase{"wrong_database_password_is_offered_once",
                              true,
                              {"-n", kClientNickname, "-w", "wrong"},
                              std::nullopt},
        ClientCertificateCase{"no_database_password", true, {"-n", kClientNickname}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tlsprobe::test
