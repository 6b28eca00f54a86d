#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "HttpTestSupport.h"
#include "RegistryTestSupport.h"
#include "TestCertificates.h"
#include "clients/registry/RegistryClient.h"

using namespace registry_test;
using crypt32_test::Utf8;

namespace {

using Attributes = std::vector<crypt32_test::Attribute>;

// Subject attributes in encoded order; the subject text lists them reversed.
Attributes VietnameseSubject() {
    return {Utf8("C", "VN"),
            Utf8("ST", "Hà Nội"),
            Utf8("L", "Cầu Giấy"),
            Utf8("O", "Công ty Tân Việt"),
            Utf8("OU", "CMND:012345678"),
            Utf8("CN", "Nguyễn Văn A")};
}

std::vector<uint8_t> Certificate(const Attributes& subject,
                                 std::vector<uint8_t> serial = {0x01, 0xA2}) {
    crypt32_test::CertificateSpec spec;
    spec.subject = subject;
    spec.serialContent = std::move(serial);
    return crypt32_test::MakeCertificate(spec);
}

using Verdict = std::function<bool(win::PCCERT_CONTEXT)>;

struct EntryPoint {
    const char* name;
    Verdict verdict;
};

void PrintTo(const EntryPoint& entry, std::ostream* out) { *out << entry.name; }

const EntryPoint kWindowsEntry{"windows", RegistryCheckCertificate};
const EntryPoint kKitEntry{"kit", RegistryCheckKitCertificate};

// The user's proxy comes from the environment: none unless a test sets one.
class RegistryVerdictFixture {
protected:
    TScopedEnv lowerProxy_{"http_proxy", std::nullopt};
    TScopedEnv upperProxy_{"HTTP_PROXY", std::nullopt};
    TRegistrySettings saved_ = Registry;

    ~RegistryVerdictFixture() { Registry = saved_; }

    bool Ask(const Verdict& verdict, TRecordingServer& server,
             const std::vector<uint8_t>& der = Certificate(VietnameseSubject()),
             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        Registry = SettingsFor(server, timeout);
        const auto context = crypt32_test::CreateContext(der);
        return verdict(context.get());
    }
};

// The rule table, end to end, for both entry points.
struct RuleCase {
    const char* name;
    std::vector<std::string> answers;  // one per request, in order
    bool accepted;
    size_t requests;  // how many the registry receives
};

void PrintTo(const RuleCase& rule, std::ostream* out) { *out << rule.name; }

std::vector<RuleCase> RuleCases() {
    const std::string noReturn = SoapAnswer(ResponseElement("checkCertificateResponse", ""));
    return {
        {"check_0_accepts_without_update", {CheckAnswer(0)}, true, 1},
        {"check_without_return_accepts", {noReturn}, true, 1},
        {"check_1_then_update_0_accepts", {CheckAnswer(1), UpdateAnswer(0)}, true, 2},
        {"check_1_then_update_any_return_accepts", {CheckAnswer(1), UpdateAnswer(-7)}, true, 2},
        {"check_1_then_update_fault_refuses", {CheckAnswer(1), FaultAnswer()}, false, 2},
        {"check_1_then_update_html_page_refuses", {CheckAnswer(1), HtmlErrorPage()}, false, 2},
        {"check_1_then_update_never_answers_refuses",
         {CheckAnswer(1), TRecordingServer::kNoAnswer},
         false,
         2},
        {"check_2_refuses", {CheckAnswer(2)}, false, 1},
        {"check_minus_1_refuses", {CheckAnswer(-1)}, false, 1},
        {"prefixed_return_2_refuses",
         {SoapAnswer(ResponseElement("checkCertificateResponse", "<ns2:return>2</ns2:return>"))},
         false,
         1},
        {"soap12_answer_2_refuses",
         {Soap12Answer(ResponseElement("checkCertificateResponse", "<return>2</return>"))},
         false,
         1},
        {"response_in_foreign_namespace_accepts",
         {SoapAnswer(ResponseElement("checkCertificateResponse", "<return>2</return>",
                                     "http://elsewhere.test/"))},
         true,
         1},
        {"check_fault_accepts", {FaultAnswer()}, true, 1},
        {"check_html_page_accepts", {HtmlErrorPage()}, true, 1},
        {"check_never_answers_accepts", {TRecordingServer::kNoAnswer}, true, 1},
    };
}

class RegistryRuleTest : public RegistryVerdictFixture,
                         public ::testing::TestWithParam<std::tuple<EntryPoint, RuleCase>> {};

TEST_P(RegistryRuleTest, verdict_follows_the_answers) {
    const auto& [entry, rule] = GetParam();
    TRecordingServer server(rule.answers);
    EXPECT_EQ(Ask(entry.verdict, server, Certificate(VietnameseSubject()),
                  std::chrono::milliseconds(300)),
              rule.accepted);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), rule.requests);
    EXPECT_NE(requests[0].find("checkCertificateRequest\"\r\n"), std::string::npos);
    if (rule.requests == 2) {
        EXPECT_NE(requests[1].find("updateCertificateRequest\"\r\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, RegistryRuleTest,
                         ::testing::Combine(::testing::Values(kWindowsEntry, kKitEntry),
                                            ::testing::ValuesIn(RuleCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

class RegistryClientTest : public RegistryVerdictFixture, public ::testing::Test {};

// The request line and header lines of a raw request, without SOAPAction
// and Content-Length.
std::vector<std::string> HeadersBesidesActionAndLength(const std::string& raw) {
    const TRawRequest request = ParseRawRequest(raw);
    std::vector<std::string> lines = {request.requestLine};
    for (const std::string& line : request.headerLines) {
        if (line.rfind("SOAPAction:", 0) != 0 && line.rfind("Content-Length:", 0) != 0)
            lines.push_back(line);
    }
    return lines;
}

TEST_F(RegistryClientTest, unreachable_registry_accepts) {
    Registry = TRegistrySettings();
    Registry.endpointUrl = ClosedPortUrl(kEndpointPath);
    Registry.namespaceUri = kNamespace;
    const auto context = crypt32_test::CreateContext(Certificate(VietnameseSubject()));
    EXPECT_TRUE(RegistryCheckCertificate(context.get()));
    EXPECT_TRUE(RegistryCheckKitCertificate(context.get()));
}

TEST_F(RegistryClientTest, no_endpoint_configured_accepts) {
    Registry = TRegistrySettings();
    const auto context = crypt32_test::CreateContext(Certificate(VietnameseSubject()));
    EXPECT_TRUE(RegistryCheckCertificate(context.get()));
}

TEST_F(RegistryClientTest, null_certificate_is_refused_without_asking) {
    TRecordingServer server({CheckAnswer(0)});
    Registry = SettingsFor(server);
    EXPECT_FALSE(RegistryCheckCertificate(nullptr));
    EXPECT_FALSE(RegistryCheckKitCertificate(nullptr));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RegistryClientTest, check_request_carries_the_serial_number_text) {
    TRecordingServer server({CheckAnswer(0)});
    EXPECT_TRUE(Ask(RegistryCheckCertificate, server));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              ExpectedRequest(server, "checkCertificateRequest",
                              "<ns1:checkCertificate><serialNumber>01a2</serialNumber>"
                              "</ns1:checkCertificate>"));
}

TEST_F(RegistryClientTest, serial_number_keeps_its_leading_zero_byte) {
    TRecordingServer server({CheckAnswer(0)});
    EXPECT_TRUE(Ask(RegistryCheckCertificate, server,
                    Certificate(VietnameseSubject(), {0x00, 0x80, 0x0A})));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].find("<serialNumber>00800a</serialNumber>"), std::string::npos);
}

// Subjects and the update they produce (the children of ns1:updateCertificate).
struct SubjectCase {
    const char* name;
    Attributes subject;
    std::string update;
};

void PrintTo(const SubjectCase& subject, std::ostream* out) { *out << subject.name; }

std::vector<SubjectCase> SubjectCases() {
    return {
        {"cmnd_gives_identify_code_and_personal_name", VietnameseSubject(),
         "<serialNumber>01a2</serialNumber>"
         "<organization>Công ty Tân Việt</organization>"
         "<personalName>Nguyễn Văn A</personalName>"
         "<taxCode></taxCode>"
         "<identifyCode>012345678</identifyCode>"
         "<districtName>Cầu Giấy</districtName>"
         "<cityName>Hà Nội</cityName>"},
        {"mst_only_gives_tax_code_and_no_personal_name",
         {Utf8("C", "VN"), Utf8("ST", "Hồ Chí Minh"), Utf8("L", "Quận 1"),
          Utf8("O", "Công ty A & B"), Utf8("OU", "MST:0101234567"), Utf8("CN", "Công ty A & B")},
         "<serialNumber>01a2</serialNumber>"
         "<organization>Công ty A &amp; B</organization>"
         "<personalName></personalName>"
         "<taxCode>0101234567</taxCode>"
         "<identifyCode></identifyCode>"
         "<districtName>Quận 1</districtName>"
         "<cityName>Hồ Chí Minh</cityName>"},
        {"first_of_two_cmnd_pieces_in_subject_text_order",
         {Utf8("C", "VN"), Utf8("OU", "CMND:111111111"), Utf8("OU", "CMND:222222222"),
          Utf8("CN", "Trần Thị B")},
         "<serialNumber>01a2</serialNumber>"
         "<organization></organization>"
         "<personalName>Trần Thị B</personalName>"
         "<taxCode></taxCode>"
         "<identifyCode>222222222</identifyCode>"
         "<districtName></districtName>"
         "<cityName></cityName>"},
        {"marker_inside_a_piece_keeps_the_rest_unchanged",
         {Utf8("O", "Cơ quan <X>"), Utf8("OU", "Số CMND: 0123 MST:9"), Utf8("CN", "Lê C")},
         "<serialNumber>01a2</serialNumber>"
         "<organization>Cơ quan &lt;X&gt;</organization>"
         "<personalName>Lê C</personalName>"
         "<taxCode>9</taxCode>"
         "<identifyCode> 0123 MST:9</identifyCode>"
         "<districtName></districtName>"
         "<cityName></cityName>"},
        {"no_markers_and_no_attributes_send_empty_elements",
         {Utf8("C", "VN")},
         "<serialNumber>01a2</serialNumber>"
         "<organization></organization>"
         "<personalName></personalName>"
         "<taxCode></taxCode>"
         "<identifyCode></identifyCode>"
         "<districtName></districtName>"
         "<cityName></cityName>"},
    };
}

class RegistrySubjectTest : public RegistryVerdictFixture,
                            public ::testing::TestWithParam<std::tuple<EntryPoint, SubjectCase>> {};

TEST_P(RegistrySubjectTest, update_carries_the_holders_details) {
    const auto& [entry, subjectCase] = GetParam();
    TRecordingServer server({CheckAnswer(1), UpdateAnswer(0)});
    EXPECT_TRUE(Ask(entry.verdict, server, Certificate(subjectCase.subject)));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], ExpectedRequest(server, "updateCertificateRequest",
                                           "<ns1:updateCertificate>" + subjectCase.update +
                                               "</ns1:updateCertificate>"));
}

INSTANTIATE_TEST_SUITE_P(Subjects, RegistrySubjectTest,
                         ::testing::Combine(::testing::Values(kWindowsEntry, kKitEntry),
                                            ::testing::ValuesIn(SubjectCases())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// A context whose decoded fields are sound but whose encoded form is not a
// certificate: only the kit entry point makes a context of its own from it.
TEST_F(RegistryClientTest, kit_entry_refuses_when_its_own_context_cannot_be_made) {
    const auto context = crypt32_test::CreateContext(Certificate(VietnameseSubject()));
    std::vector<win::BYTE> garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
    win::CERT_CONTEXT broken = *context;
    broken.pbCertEncoded = garbage.data();
    broken.cbCertEncoded = static_cast<win::DWORD>(garbage.size());

    TRecordingServer kit({CheckAnswer(1), UpdateAnswer(0)});
    Registry = SettingsFor(kit);
    EXPECT_FALSE(RegistryCheckKitCertificate(&broken));
    EXPECT_EQ(kit.Requests().size(), 1u);

    TRecordingServer windows({CheckAnswer(1), UpdateAnswer(0)});
    Registry = SettingsFor(windows);
    EXPECT_TRUE(RegistryCheckCertificate(&broken));
    EXPECT_EQ(windows.Requests().size(), 2u);
}

TEST_F(RegistryClientTest, both_calls_go_through_the_users_proxy_with_the_same_credentials) {
    TRecordingServer registry({CheckAnswer(0)});
    TRecordingServer proxy({CheckAnswer(1), UpdateAnswer(0)});
    TScopedEnv proxySetting("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/");
    EXPECT_TRUE(Ask(RegistryCheckCertificate, registry));
    EXPECT_TRUE(registry.Requests().empty());
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string requestLine = "POST " + registry.Url(kEndpointPath) + " HTTP/1.1\r\n";
    const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(registry.Port()) + "\r\n";
    for (const std::string& request : requests) {
        EXPECT_EQ(request.rfind(requestLine, 0), 0u) << request;
        EXPECT_NE(request.find(host), std::string::npos);
        EXPECT_NE(request.find("\r\nAuthorization: Basic dGFudmV4OnMzY3JldA==\r\n"
                               "Proxy-Authorization: Basic Og==\r\n"
                               "SOAPAction: "),
                  std::string::npos);
    }
    // Only the action and the body (and so its length) differ between the calls.
    EXPECT_EQ(HeadersBesidesActionAndLength(requests[0]),
              HeadersBesidesActionAndLength(requests[1]));
}

}  // namespace
