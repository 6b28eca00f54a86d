// One tlsprobe connection against real TLS servers: what it dumps, the
// security summary, and how failures are reported.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/TestPki.h"
#include "support/TlsProbeRun.h"
#include "support/TlsTestServer.h"

namespace tlsprobe::test {
namespace {

namespace fs = std::filesystem;

// NSS's text for error -12276, used by the rejection case whose certificate names another host.
const std::string kDomainText =
    "Unable to communicate securely with peer: requested domain name does not match the "
    "server's certificate.";

// The chunks that tlsprobe dumped to standard error, with their counts.
struct Dump {
    // The byte count N from each count line, in the order the chunks were dumped.
    std::vector<int> counts;
    // The total T printed beside each count, which should equal the sum of the counts so far.
    std::vector<int> runningTotals;
    std::string shown;  // the dumped texts, one after the other
};

// Reads the dump by hand: a chunk can be far longer than std::regex can take.
Dump read_dump(const std::string& err) {
    // Matches a count line such as "***** Connection 1 read 19 bytes (19 total)." but not the
    // final "read 19 bytes total." line, which has no parentheses; the scan stops at that final
    // line.
    static const std::regex countLine(
        "\\*\\*\\*\\*\\* Connection 1 read (\\d+) bytes \\((\\d+) total\\)\\.");
    // Each chunk's text sits between two of these lines.
    const std::string frame = "************\n";
    Dump dump;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t lineEnd = err.find('\n', at);
        std::smatch m;
        const std::string line = err.substr(at, lineEnd - at);
        // A last line with no newline, or any line that is not a count line, ends the scan.
        if (lineEnd == std::string::npos || !std::regex_match(line, m, countLine)) {
            break;
        }
        dump.counts.push_back(std::stoi(m[1]));
        dump.runningTotals.push_back(std::stoi(m[2]));
        const std::size_t textStart = lineEnd + 1 + frame.size();
        // The text ends at the newline before the closing frame, so that newline is not part of
        // shown. For "...(19 total).\n************\nvisible\n************\n" the text is visible.
        const std::size_t textEnd = err.find("\n" + frame, textStart);
        // The opening frame must directly follow the count line, and a missing closing frame also
        // stops the scan.
        if (err.compare(lineEnd + 1, frame.size(), frame) != 0 || textEnd == std::string::npos) {
            break;
        }
        dump.shown += err.substr(textStart, textEnd - textStart);
        // Moves past the closing frame to where the next count line would start.
        at = textEnd + 1 + frame.size();
    }
    return dump;
}

// `openssl s_server -WWW` serving the file "testfile" from its folder.
class OpensslWebServer {
public:
    // Writes the content to testfile in a folder of its own, named from the process id and a
    // counter so that parallel runs, and several servers in one run, never share it. It then
    // starts openssl in that folder with its output going to server.log. Port 0 lets openssl pick
    // the port, which is read back from the log's ACCEPT line. The log is polled every 25 ms up to
    // 200 times, about five seconds, and port() stays 0 if no such line appears.
    OpensslWebServer(const Credential& credential, const std::string& content) {
        folder_ = TestPki::get().root /
                  ("www-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "testfile", std::ios::binary) << content;
        const std::string log = (folder_ / "server.log").string();
        // exec in the shell command makes openssl replace the shell in the child, so pid_ is
        // openssl's own process and the destructor's SIGTERM reaches it.
        const std::string command = "cd '" + folder_.string() +
                                    "' && exec openssl s_server -accept 127.0.0.1:0 -WWW -cert '" +
                                    credential.certificate.string() + "' -key '" +
                                    credential.key.string() + "' > '" + log + "' 2>&1";
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            // If execl fails, _exit ends the forked copy without running the test process's exit
            // handlers.
            _exit(127);
        }
        for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("ACCEPT 127.0.0.1:", 0) == 0) {
                    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(17)));
                }
            }
        }
    }
    ~OpensslWebServer() {
        // Stops and reaps openssl; the folder is left in place.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::uint16_t port() const { return port_; }

private:
    static inline int counter_ = 0;
    fs::path folder_;
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

TEST(TlsProbeConnection, FetchesTestfileFromOpensslServer) {
    const std::string content = "Quillet probe test page\n";
    OpensslWebServer server(TestPki::get().localhost, content);
    ASSERT_NE(server.port(), 0);
    const ChildResult result = probe_localhost(server.port());

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out.find("Error"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Launched thread in slot 0 \n"), std::string::npos);
    EXPECT_NE(result.out.find("Handshake has completed, ready to send data securely.\n"),
              std::string::npos);
    // The summary must appear exactly once. It must name the bulk cipher with a nonzero status,
    // name the test PKI's server and CA, and report no session cache use.
    EXPECT_EQ(all_matches(result.out,
                          "bulk cipher [A-Z0-9-]+, \\d+ secret key bits, \\d+ key bits, "
                          "status: [1-9]\\d*\nsubject DN: CN=localhost\n"
                          "issuer\tDN: CN=Quillet Test CA\n"
                          "0 cache hits; 0 cache misses, 0 cache not reusable\n")
                  .size(),
              1u)
        << result.out;
    EXPECT_NE(result.out.find("Thread in slot 0 returned 0\n"), std::string::npos);

    const Dump dump = read_dump(result.err);
    // openssl's -WWW mode answers with "HTTP/1.0 200 ok" in lower case, which the dump must begin
    // with, followed by the headers and the file content.
    EXPECT_EQ(dump.shown.rfind("HTTP/1.0 200 ok\r\n", 0), 0u) << result.err;
    EXPECT_TRUE(dump.shown.ends_with("\r\n\r\n" + content)) << dump.shown;
    // The closing line's total must equal every byte shown, since this reply has no zero byte to
    // cut a chunk short.
    const std::string total =
        "***** Connection 1 read " + std::to_string(dump.shown.size()) + " bytes total.\n";
    EXPECT_TRUE(result.err.ends_with(total)) << result.err;
}

TEST(TlsProbeConnection, LargeReplyIsDumpedInChunksOfAtMost61440Bytes) {
    std::string reply;
    // Numbered lines are appended until the reply passes 100000 bytes, then it is cut to exactly
    // 100000, which needs at least two chunks of at most 61440 bytes.
    for (int i = 0; reply.size() < 100000; ++i) {
        reply += "line " + std::to_string(i) + " of a long reply\n";
    }
    reply.resize(100000);
    TlsTestServer server(TestPki::get().localhost, {.reply = reply});
    const ChildResult result = probe_localhost(server.port());

    EXPECT_EQ(result.exitStatus, 0);
    const Dump dump = read_dump(result.err);
    ASSERT_GE(dump.counts.size(), 2u) << result.err.substr(0, 300);
    int sum = 0;
    for (std::size_t i = 0; i < dump.counts.size(); ++i) {
        EXPECT_LE(dump.counts[i], 61440);
        EXPECT_GT(dump.counts[i], 0);
        sum += dump.counts[i];
        // Each printed total must be the sum of the counts up to that chunk, e.g. 61440 then
        // 100000 if the first chunk is full.
        EXPECT_EQ(dump.runningTotals[i], sum);
    }
    EXPECT_EQ(sum, 100000);
    EXPECT_EQ(dump.shown, reply);
    EXPECT_TRUE(result.err.ends_with("***** Connection 1 read 100000 bytes total.\n"));
}

TEST(TlsProbeConnection, ChunkIsShownUpToItsFirstZeroByte) {
    // 19 bytes: visible (7), a zero byte, then hidden tail (11). The count reports all 19, but the
    // text stops at the zero byte.
    const std::string reply("visible\0hidden tail", 19);
    TlsTestServer server(TestPki::get().localhost, {.reply = reply});
    const ChildResult result = probe_localhost(server.port());

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err,
              "***** Connection 1 read 19 bytes (19 total).\n"
              "************\nvisible\n************\n"
              "***** Connection 1 read 19 bytes total.\n");
}

TEST(TlsProbeConnection, ServerThatSendsNothingGivesZeroTotalAfterTheSummary) {
    TlsTestServer server(TestPki::get().localhost, {.reply = ""});
    const ChildResult result = probe_localhost(server.port());

    EXPECT_EQ(result.exitStatus, 0);
    // With no data, no chunk is dumped, only the total line.
    EXPECT_EQ(result.err, "***** Connection 1 read 0 bytes total.\n");
    EXPECT_NE(result.out.find("subject DN: CN=localhost\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Thread in slot 0 returned 0\n"), std::string::npos);
    ASSERT_EQ(server.served().size(), 1u);
    // The request must be exactly GET /testfile with no headers.
    EXPECT_EQ(server.served()[0].request, "GET /testfile HTTP/1.0\r\n\r\n");
}

struct RejectionCase {
    const char* name;
    // Member pointer selecting which TestPki credential the server presents.
    Credential TestPki::*credential;
    int code;
    std::string text;
};

void PrintTo(const RejectionCase& c, std::ostream* os) { *os << c.name; }

class TlsProbeRejectedCertificate : public ::testing::TestWithParam<RejectionCase> {};

TEST_P(TlsProbeRejectedCertificate, EndsTheHandshakeWithTwoReports) {
    const RejectionCase& c = GetParam();
    TlsTestServer server(TestPki::get().*c.credential, {.reply = "never sent"});
    const ChildResult result = probe_localhost(server.port());

    // Both reports carry the same code and text, e.g. ": -8179\n - Peer's Certificate issuer is
    // not recognized.\n".
    const std::string report = ": " + std::to_string(c.code) + "\n - " + c.text + "\n";
    EXPECT_EQ(result.exitStatus, 0);
    // The rejection is reported first from PR_Write, then from handle_connection. The exit status
    // still stays 0, nothing is dumped, and the server serves no request.
    EXPECT_EQ(without_launch_line(result.out), "Error in function PR_Write" + report +
                                                   "Error in function handle_connection" + report +
                                                   "Thread in slot 0 returned -1\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(server.served().empty());
}

INSTANTIATE_TEST_SUITE_P(
    TlsProbe, TlsProbeRejectedCertificate,
    ::testing::Values(RejectionCase{"certificate_names_another_host", &TestPki::otherHost, -12276,
                                    kDomainText},
                      RejectionCase{"issuer_unknown_to_the_database", &TestPki::unknownIssuer,
                                    -8179, "Peer's Certificate issuer is not recognized."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TlsProbeConnection, RefusedConnectionIsReportedForPRConnect) {
    RefusingPort port;
    const ChildResult result = probe_localhost(port.port());

    EXPECT_EQ(result.exitStatus, 0);
    // Only the PR_Connect report and the thread's -1 result may follow the launch line.
    EXPECT_EQ(all_matches(without_launch_line(result.out),
                          "^Error in function PR_Connect: -\\d+\n - .+\n"
                          "Thread in slot 0 returned -1\n$")
                  .size(),
              1u)
        << result.out;
}

TEST(TlsProbeConnection, DatabaseWithoutTheCaRejectsTheServer) {
    TlsTestServer server(TestPki::get().localhost, {.reply = "never sent"});
    // The same server as in the passing tests, checked against emptyDatabase, gives the -8179
    // error of the unknown-issuer case above.
    const ChildResult result = probe_localhost(server.port(), {}, TestPki::get().emptyDatabase);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Error in function PR_Write: -8179\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Thread in slot 0 returned -1\n"), std::string::npos);
}

}  // namespace
}  // namespace tlsprobe::test
