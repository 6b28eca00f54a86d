// The real agent's memory after it has signed a large XML file: the nodes of
// the parsed tree are small blocks that the allocator would keep after the
// answer; the agent gives them back. Memory is read from /proc.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "FileSignAgent.h"
#include "support/HttpTestClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kMB = 1'000'000;
// VmRSS counts kB of 1,024 bytes; printed in MB of 1,000,000.
constexpr double kKbPerMb = kMB / 1024.0;
constexpr long kAllowedAboveIdleKb = static_cast<long>(100 * kMB / 1024);

// An invoice with `bytes` of line items: a tree of some millions of nodes.
std::string LargeInvoice(size_t bytes) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<HDon xmlns=\"urn:invoice\">\n"
        "<DLHDon Id=\"DLHDon\">\n";
    for (size_t line = 0; xml.size() < bytes; ++line) {
        const std::string n = std::to_string(line);
        xml += "<HHDVu STT=\"" + n + "\"><THHDVu>Hàng hóa " + n +
               "</THHDVu><DVTinh>cái</DVTinh><SLuong>1</SLuong><DGia>1000</DGia></HHDVu>\n";
    }
    return xml + "</DLHDon>\n</HDon>\n";
}

constexpr auto kSigningTime = std::chrono::minutes(3);

class SignedXmlMemoryTest : public FileSignAgentTest {
protected:
    // The answer may take a while: 50 MB on two busy cores.
    std::string FileSign(const fs::path& input, const fs::path& output) {
        auto connection = TestConnection::Plain(kHttpPort);
        connection->Send(RawRequest("POST", "/fileSign",
                                    "sessionID=" + session_ + "&inputFile=" + input.string() +
                                        "&outputFile=" + output.string() +
                                        "&xmlSignType=&tagXMLData=*",
                                    false));
        const HttpAnswer answer = connection->ReadAnswer(kSigningTime);
        EXPECT_EQ(answer.status, 200);
        return answer.body;
    }
};

TEST_F(SignedXmlMemoryTest, agent_is_back_near_idle_memory_soon_after_signing_50_mb_of_xml) {
    // One small signing first, so that idle counts what every signing sets up once.
    WriteFile(work_ / "small.xml", SampleXml());
    ASSERT_EQ(WithoutBom(FileSign(work_ / "small.xml", work_ / "small-signed.xml")),
              (work_ / "small-signed.xml").string());
    const long idleKb = agent_->MemoryKb();
    const fs::path input = work_ / "large.xml";
    WriteFile(input, LargeInvoice(50 * kMB));
    agent_->ResetPeakMemory();

    const fs::path output = work_ / "large-signed.xml";
    ASSERT_EQ(WithoutBom(FileSign(input, output)), output.string()) << LastError();
    const auto answered = Clock::now();
    const long peakKb = agent_->PeakMemoryKb();
    const auto deadline = answered + 10s;
    while (agent_->MemoryKb() - idleKb >= kAllowedAboveIdleKb && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    const long heldKb = agent_->MemoryKb() - idleKb;
    std::cout << "signing 50 MB of XML: idle " << static_cast<double>(idleKb) / kKbPerMb
              << " MB, peak " << static_cast<double>(peakKb) / kKbPerMb << " MB, "
              << static_cast<double>(heldKb) / kKbPerMb << " MB above idle after "
              << std::chrono::duration<double>(Clock::now() - answered).count() << " s\n";
    EXPECT_GT(peakKb - idleKb, kAllowedAboveIdleKb) << "the signing made the agent grow";
    EXPECT_LT(heldKb, kAllowedAboveIdleKb);
}

}  // namespace
