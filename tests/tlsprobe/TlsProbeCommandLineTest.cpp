// tlsprobe's command line, start-up failures and exit statuses, and the
// cipher suites that -C makes it offer.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/ClientHelloRecorder.h"
#include "support/TestPki.h"
#include "support/TlsProbeRun.h"
#include "support/TlsTestServer.h"

namespace tlsprobe::test {
namespace {

// Runs tlsprobe as a child process and checks how it handles its command line: argument lists it
// rejects, start-up failures, the port and host it settles on, and the cipher suites -C makes it
// offer. A rejected list must end with status 1, exactly usage_text() on standard error and
// nothing on standard output. A start-up failure instead prints an NSS-style error report to
// standard output. Offered suites are read from the ClientHello that ClientHelloRecorder captures.
// kReply is what TlsTestServer sends back to each probe that gets through.
const std::string kReply = "HTTP/1.0 200 OK\r\n\r\nprobe me\n";

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class TlsProbeUsageLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(TlsProbeUsageLine, IsPrintedToStandardErrorWithStatus1) {
    // The arguments are copied so that the one spelled DB can be replaced with the test database
    // path before the run.
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args) {
        if (arg == "DB") arg = TestPki::get().database.string();
    }
    const ChildResult result = run_tlsprobe(args);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, usage_text());
    EXPECT_EQ(result.out, "");
}

// Each case must stop before any connection. With -p 65536 only the low 16 bits are kept, and
// 65536 mod 65536 = 0, so it fails like -p 0. After -x, the later -p 443 localhost is never read.
// c1 fails because 1 is not a letter, even though a database and a port are given.
INSTANTIATE_TEST_SUITE_P(
    TlsProbe, TlsProbeUsageLine,
    ::testing::Values(UsageCase{"no_arguments", {}}, UsageCase{"host_without_port", {"localhost"}},
                      UsageCase{"port_zero", {"-p", "0", "localhost"}},
                      UsageCase{"port_65536_keeps_zero", {"-p", "65536", "localhost"}},
                      UsageCase{"port_without_host", {"-p", "443"}},
                      UsageCase{"option_without_value", {"localhost", "-p"}},
                      UsageCase{"unknown_option_stops_parsing", {"-x", "-p", "443", "localhost"}},
                      UsageCase{"cipher_character_not_a_letter",
                                {"-d", "DB", "-p", "443", "-C", "c1", "localhost"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A database that cannot be opened must stop the run with status 1 and a two-line NSS_Init report
// on standard output: a negative code, then its text.
TEST(TlsProbeStartUp, DatabaseThatCannotBeOpenedIsFatal) {
    const ChildResult result =
        run_tlsprobe({"-d", "/nonexistent/tlsprobe-db", "-p", "443", "localhost"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(all_matches(result.out, "^Error in function NSS_Init: -\\d+\n - .+\n$").size(), 1u)
        << result.out;
}

// .invalid is a reserved top-level domain, so the lookup always fails and PR_GetHostByName is
// reported with status 1.
TEST(TlsProbeStartUp, HostThatCannotBeResolvedIsFatalBeforeAnyThread) {
    const ChildResult result =
        run_tlsprobe({"-d", TestPki::get().database, "-p", "443", "no-such-host.invalid"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(
        all_matches(result.out, "^Error in function PR_GetHostByName: -\\d+\n - .+\n$").size(), 1u)
        << result.out;
}

TEST(TlsProbeStartUp, PortKeepsSixteenBits) {
    TlsTestServer server(TestPki::get().localhost, {.reply = kReply});
    // The port is passed 65536 too high. If the server listens on 40000, the argument is 105536,
    // and only keeping the low 16 bits (105536 & 0xFFFF = 40000) reaches the server and yields one
    // served request.
    const ChildResult result = run_tlsprobe(
        {"-d", TestPki::get().database, "-p", std::to_string(65536 + server.port()), "localhost"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Thread in slot 0 returned 0\n"), std::string::npos) << result.out;
    EXPECT_EQ(server.served().size(), 1u);
}

TEST(TlsProbeStartUp, DatabaseDefaultsToTheCurrentDirectory) {
    TlsTestServer server(TestPki::get().localhost, {.reply = kReply});
    // No -d is given, so a successful run with the working directory set to the database folder
    // shows that tlsprobe opens the database found there.
    const ChildResult result = run_tlsprobe({"-p", std::to_string(server.port()), "localhost"},
                                            {.workingDirectory = TestPki::get().database});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Thread in slot 0 returned 0\n"), std::string::npos) << result.out;
}

TEST(TlsProbeStartUp, LastHostGivenWins) {
    TlsTestServer server(TestPki::get().localhost, {.reply = kReply});
    // The unresolvable first host must be replaced before any lookup, because a lookup of it would
    // end the run with status 1, as in the test above.
    const ChildResult result = run_tlsprobe({"-d", TestPki::get().database, "no-such-host.invalid",
                                             "-p", std::to_string(server.port()), "localhost"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(server.served().size(), 1u) << result.out;
}

struct OfferCase {
    const char* name;
    std::vector<std::string> cipherOption;  // empty: no -C at all
    std::vector<std::uint16_t> offered;     // empty: no ClientHello is sent
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class TlsProbeCipherLetters : public ::testing::TestWithParam<OfferCase> {};

TEST_P(TlsProbeCipherLetters, OfferExactlyTheSelectedSuites) {
    const OfferCase& c = GetParam();
    ClientHelloRecorder recorder;
    const ChildResult result = probe_localhost(recorder.port(), c.cipherOption);
    const auto offered = recorder.offeredSuites();

    // A failed handshake does not change the exit status; it shows only as the thread's result of
    // -1.
    EXPECT_EQ(result.exitStatus, 0);
    // The recorder never answers, so the handshake always fails.
    EXPECT_EQ(all_matches(result.out, "Error in function PR_Write: -\\d+\n").size(), 1u)
        << result.out;
    EXPECT_NE(result.out.find("Thread in slot 0 returned -1\n"), std::string::npos);
    if (c.offered.empty()) {
        // With no suite on, NSS refuses to start the handshake at all.
        EXPECT_EQ(offered, std::nullopt);
        // The refusal surfaces as error -12265 from the first write.
        EXPECT_NE(result.out.find("Error in function PR_Write: -12265\n"
                                  " - No cipher suites are present and enabled in this program.\n"),
                  std::string::npos)
            << result.out;
        return;
    }
    ASSERT_TRUE(offered.has_value()) << result.out;
    std::vector<std::uint16_t> suites = *offered;
    // The renegotiation signalling value is not a suite.
    std::erase(suites, 0x00FF);
    // Order is compared too: ci and ic both yield 0x0004 before 0x0001, so the offered order does
    // not follow the letter order.
    EXPECT_EQ(suites, c.offered);
}

// z lies past the letter table, an empty -C selects nothing, and the long string selects only
// suites NSS no longer has, so all three leave nothing to offer.
INSTANTIATE_TEST_SUITE_P(
    TlsProbe, TlsProbeCipherLetters,
    ::testing::Values(OfferCase{"c_and_i", {"-C", "ci"}, {0x0004, 0x0001}},
                      OfferCase{"i_and_c", {"-C", "ic"}, {0x0004, 0x0001}},
                      OfferCase{"d_and_e", {"-C", "de"}, {0x000A, 0x0009}},
                      OfferCase{"letter_past_the_table", {"-C", "z"}, {}},
                      OfferCase{"empty_letters", {"-C", ""}, {}},
                      OfferCase{"suites_nss_no_longer_has", {"-C", "abfghjklmABCDEF"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsProbeCipherDefaults, WithoutOptionNssDefaultsAndTheNullSuiteAreOffered) {
    ClientHelloRecorder recorder;
    const ChildResult result = probe_localhost(recorder.port());
    const auto offered = recorder.offeredSuites();
    ASSERT_TRUE(offered.has_value()) << result.out;
    // Order is not checked here, only whether each suite appears anywhere in the ClientHello.
    const auto offers = [&](std::uint16_t suite) {
        return std::find(offered->begin(), offered->end(), suite) != offered->end();
    };
    EXPECT_TRUE(offers(0x0001));   // RSA, no encryption, MD5: switched on in addition
    EXPECT_TRUE(offers(0x1301));   // TLS 1.3 AES-128-GCM: an NSS default
    EXPECT_TRUE(offers(0xC02B));   // ECDHE-ECDSA AES-128-GCM: an NSS default
    EXPECT_FALSE(offers(0x0002));  // RSA, no encryption, SHA-1: off by default
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace tlsprobe::test
