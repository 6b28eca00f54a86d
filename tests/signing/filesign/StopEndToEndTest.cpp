// The stop signal while a handler waits on a server that accepted the
// connection and never answers (the registry during /fileSign, the upload
// server during /signAndUpload), and while it is busy with a large
// document. The agent ends within the stop's time, the handler as after a
// lost connection, and leaves no working copy and no output.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// One request sent on a thread of its own; a handler given up for the stop
// has no answer, and its connection closes.
class BackgroundRequest {
public:
    BackgroundRequest(std::string path, std::string body)
        : thread_([this, path = std::move(path), body = std::move(body)] {
              try {
                  HttpRequest(kHttpPort, "POST", path, body);
                  answered_ = true;
              } catch (const std::runtime_error&) {
              }
          }) {}
    ~BackgroundRequest() {
        if (thread_.joinable()) thread_.join();
    }
    // Waits for the request's end; true when it was answered.
    bool Answered() {
        thread_.join();
        return answered_;
    }

private:
    bool answered_ = false;
    std::thread thread_;
};

// Sends SIGTERM and expects the agent to end with 0 within the stop's time.
void ExpectStopWithinASecondOrTwo(AgentProcess& agent) {
    const auto start = Clock::now();
    EXPECT_EQ(agent.Stop(SIGTERM, 60s), 0);
    const auto taken = Clock::now() - start;
    testing::Test::RecordProperty(
        "stop_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
    EXPECT_LT(taken, 2s);
}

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
    BackgroundRequest client(request.first, request.second);

    const auto deadline = Clock::now() + 60s;
    while (silent_.Requests().empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(silent_.Requests().size(), 1u);
    ExpectStopWithinASecondOrTwo(*agent_);
    const bool answered = client.Answered();
    if (GetParam() == SilentPeer::Registry) {
        EXPECT_FALSE(answered);
    }
    // A registry check given up for the stop is no acceptance, and a failed
    // upload leaves no signed file anywhere.
    EXPECT_FALSE(fs::exists(work_ / "signed.pdf"));
    EXPECT_EQ(silent_.Requests().size(), 1u) << "no request after the stop";
}

// Lines of an invoice-like document until it holds `bytes`.
uint64_t WriteLargeXml(const fs::path& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HoaDon Id=\"HoaDon\">\n";
    for (uint64_t line = 0; static_cast<uint64_t>(out.tellp()) < bytes; ++line) {
        out << "  <Dong so=\"" << line << "\"><Ten>Hàng hoá số " << line
            << "</Ten><SoLuong>3</SoLuong><DonGia>125000</DonGia></Dong>\n";
    }
    out << "</HoaDon>\n";
    out.close();
    return fs::file_size(path);
}

// Some seconds of parsing and canonicalisation on any machine.
constexpr uint64_t kLargeXmlBytes = 96u << 20;

using StopWhileComputingTest = FileSignAgentTest;

TEST_F(StopWhileComputingTest, stop_gives_up_a_large_document_mid_signing) {
    const fs::path input = work_ / "large.xml";
    const uint64_t size = WriteLargeXml(input, kLargeXmlBytes);
    BackgroundRequest client("/fileSign", "sessionID=" + session_ + "&inputFile=" + input.string() +
                                              "&outputFile=" + (work_ / "signed.xml").string());

    // The working copy is whole: the signer has begun to read it.
    const auto copied = [&] {
        for (const std::string& name : NewTemporaryFiles()) {
            std::error_code gone;
            if (fs::file_size(agent_->TempFolder() / name, gone) == size) return true;
        }
        return false;
    };
    const auto deadline = Clock::now() + 60s;
    while (!copied() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(copied());
    ExpectStopWithinASecondOrTwo(*agent_);
    EXPECT_FALSE(client.Answered());
    EXPECT_FALSE(fs::exists(work_ / "signed.xml"));
}

INSTANTIATE_TEST_SUITE_P(Peers, StopEndToEndTest,
                         testing::Values(SilentPeer::Registry, SilentPeer::Upload),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
