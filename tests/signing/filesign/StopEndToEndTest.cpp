// The stop signal while a handler waits on a server that accepted the
// connection and never answers: the registry during /fileSign, the upload
// server during /signAndUpload. The agent ends within the stop's time, the
// handler as after a lost connection, and leaves no working copy.
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "FileSignAgent.h"
#include "RecordingServer.h"
#include "RegistryTestSupport.h"
#include "support/HttpTestClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class SilentPeer { Registry, Upload };

std::string NameOf(SilentPeer peer) { return peer == SilentPeer::Registry ? "registry" : "upload"; }
void PrintTo(SilentPeer peer, std::ostream* out) { *out << NameOf(peer); }

class StopEndToEndTest : public FileSignAgentTest, public testing::WithParamInterface<SilentPeer> {
protected:
    std::string MoreSettings() const override {
        if (GetParam() != SilentPeer::Registry) return "";
        return "[registry]\nendpoint = " + silent_.Url(registry_test::kEndpointPath) +
               "\nnamespace = " + registry_test::kNamespace +
               "\npassword = " + registry_test::kPassword + "\n";
    }

    // The path and body of the request that ends up waiting on the silent server.
    std::pair<std::string, std::string> WaitingRequest(const fs::path& input) {
        if (GetParam() == SilentPeer::Registry) {
            return {"/fileSign", "sessionID=" + session_ + "&inputFile=" + input.string() +
                                     "&outputFile=" + (work_ / "signed.pdf").string()};
        }
        EXPECT_EQ(WithSession("/setUploadInfo", "&url=" + silent_.Url("/up") + "&fileSize=0"),
                  kBom + "0");
        return {"/signAndUpload", "sessionID=" + session_ + "&filePath=" + input.string()};
    }

    TRecordingServer silent_{{TRecordingServer::kNoAnswer}};
};

TEST_P(StopEndToEndTest, stop_abandons_the_transfer_that_waits) {
    const fs::path input = work_ / "contract.pdf";
    WriteFile(input, SamplePdf());
    const std::pair<std::string, std::string> request = WaitingRequest(input);
    // A handler given up for the stop has no answer: the connection closes.
    bool answered = false;
    std::thread client([&] {
        try {
            HttpRequest(kHttpPort, "POST", request.first, request.second);
            answered = true;
        } catch (const std::runtime_error&) {
        }
    });

    const auto deadline = Clock::now() + 60s;
    while (silent_.Requests().empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(silent_.Requests().size(), 1u);
    const auto start = Clock::now();
    EXPECT_EQ(agent_->Stop(SIGTERM, 10s), 0);
    const auto taken = Clock::now() - start;
    RecordProperty(
        "stop_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    EXPECT_LT(taken, 2s);
    client.join();
    if (GetParam() == SilentPeer::Registry) {
        EXPECT_FALSE(answered);
    }
    // A registry check given up for the stop is no acceptance, and a failed
    // upload leaves no signed file anywhere.
    EXPECT_FALSE(fs::exists(work_ / "signed.pdf"));
    EXPECT_EQ(silent_.Requests().size(), 1u) << "no request after the stop";
}

INSTANTIATE_TEST_SUITE_P(Peers, StopEndToEndTest,
                         testing::Values(SilentPeer::Registry, SilentPeer::Upload),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
