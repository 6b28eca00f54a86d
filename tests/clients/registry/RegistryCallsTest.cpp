#include <gtest/gtest.h>

#include <chrono>

#include "RegistryTestSupport.h"
#include "clients/registry/detail/RegistryCalls.h"

using namespace registry_detail;
using namespace registry_test;

namespace {

const std::string kCheck01a2 =
    "<ns1:checkCertificate><serialNumber>01a2</serialNumber></ns1:checkCertificate>";

std::optional<int32_t> Check(const TRegistrySettings& settings, const TRegistryProxy& proxy = {}) {
    return CallCheckCertificate(settings, proxy, u"01a2");
}

TEST(RegistryCallsTest, check_request_is_sent_byte_for_byte) {
    TRecordingServer server({CheckAnswer(0)});
    EXPECT_EQ(Check(SettingsFor(server)), 0);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], ExpectedRequest(server, "checkCertificateRequest", kCheck01a2));
}

TEST(RegistryCallsTest, update_request_keeps_child_order_empty_elements_utf8_and_escapes) {
    TRecordingServer server({UpdateAnswer(0)});
    TCertificateHolder holder;
    // Filled out of order on purpose: the wire order is fixed.
    holder.cityName = u"Hà Nội";
    holder.districtName = u"Cầu Giấy";
    holder.identifyCode = u"012345678";
    holder.taxCode = u"";
    holder.personalName = u"";
    holder.organization = u"Công ty A&B <Tân Việt>";
    holder.serialNumber = u"00ff";
    EXPECT_TRUE(CallUpdateCertificate(SettingsFor(server), {}, holder));
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string expectedBody =
        "<ns1:updateCertificate>"
        "<serialNumber>00ff</serialNumber>"
        "<organization>C\xC3\xB4ng ty A&amp;B &lt;T\xC3\xA2n Vi\xE1\xBB\x87t&gt;</organization>"
        "<personalName></personalName>"
        "<taxCode></taxCode>"
        "<identifyCode>012345678</identifyCode>"
        "<districtName>C\xE1\xBA\xA7u Gi\xE1\xBA\xA5y</districtName>"
        "<cityName>H\xC3\xA0 N\xE1\xBB\x99i</cityName>"
        "</ns1:updateCertificate>";
    EXPECT_EQ(server.Requests()[0],
              ExpectedRequest(server, "updateCertificateRequest", expectedBody));
}

TEST(RegistryCallsTest, text_outside_the_basic_plane_and_lone_surrogates_stay_valid_utf8) {
    TRecordingServer server({UpdateAnswer(0)});
    TCertificateHolder holder;
    holder.organization = u"\U0001F600 \xD800 x";
    EXPECT_TRUE(CallUpdateCertificate(SettingsFor(server), {}, holder));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(
        server.Requests()[0].find("<organization>\xF0\x9F\x98\x80 \xEF\xBF\xBD x</organization>"),
        std::string::npos);
}

struct AnswerCase {
    const char* name;
    std::string answer;
    std::optional<int32_t> expected;  // nothing: the call fails
};

void PrintTo(const AnswerCase& answerCase, std::ostream* out) { *out << answerCase.name; }

std::string CheckResponseWith(const std::string& inner) {
    return SoapAnswer(ResponseElement("checkCertificateResponse", inner));
}

std::vector<AnswerCase> AnswerCases() {
    return {
        {"zero", CheckAnswer(0), 0},
        {"one", CheckAnswer(1), 1},
        {"two", CheckAnswer(2), 2},
        {"minus_one", CheckAnswer(-1), -1},
        {"no_return_reads_as_zero", CheckResponseWith(""), 0},
        {"return_with_the_servers_prefix", CheckResponseWith("<ns2:return>2</ns2:return>"), 2},
        {"return_in_another_namespace",
         CheckResponseWith("<x:return xmlns:x=\"urn:other\">3</x:return>"), 3},
        {"first_return_counts_other_children_skipped",
         CheckResponseWith("<note>a</note><return>4</return><return>5</return>"), 4},
        {"soap12_envelope",
         Soap12Answer(ResponseElement("checkCertificateResponse", "<return>2</return>")), 2},
        {"header_entry_skipped",
         HttpResponse(200, "Content-Type: text/xml\r\nConnection: close\r\n",
                      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                      "<S:Header><h:trace xmlns:h=\"urn:h\">x</h:trace></S:Header><S:Body>" +
                          ResponseElement("checkCertificateResponse", "<return>2</return>") +
                          "</S:Body></S:Envelope>"),
         2},
        {"header_entry_that_must_be_understood",
         HttpResponse(200, "Content-Type: text/xml\r\nConnection: close\r\n",
                      "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                      "<S:Header><h:trace xmlns:h=\"urn:h\" S:mustUnderstand=\"1\">x</h:trace>"
                      "</S:Header><S:Body>" +
                          ResponseElement("checkCertificateResponse", "<return>2</return>") +
                          "</S:Body></S:Envelope>"),
         std::nullopt},
        {"response_in_another_namespace",
         SoapAnswer(ResponseElement("checkCertificateResponse", "<return>2</return>",
                                    "http://elsewhere.test/")),
         std::nullopt},
        {"response_of_the_other_operation", UpdateAnswer(2), std::nullopt},
        {"return_not_an_integer", CheckResponseWith("<return>two</return>"), std::nullopt},
        {"soap_fault_with_status_500", FaultAnswer(), std::nullopt},
        {"html_error_page", HtmlErrorPage(), std::nullopt},
        {"html_page_with_status_200",
         HttpResponse(200, "Content-Type: text/html\r\nConnection: close\r\n", "<html></html>"),
         std::nullopt},
        {"not_an_envelope",
         HttpResponse(200, "Content-Type: text/xml\r\nConnection: close\r\n",
                      "<Envelope><Body><return>2</return></Body></Envelope>"),
         std::nullopt},
    };
}

class RegistryAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RegistryAnswerTest, check_call_reads_the_answer) {
    TRecordingServer server({GetParam().answer});
    EXPECT_EQ(Check(SettingsFor(server)), GetParam().expected);
    EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, RegistryAnswerTest, ::testing::ValuesIn(AnswerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryCallsTest, update_call_succeeds_whatever_it_answers_and_fails_on_a_fault) {
    for (const int value : {0, 1, 9, -3}) {
        TRecordingServer server({UpdateAnswer(value)});
        EXPECT_TRUE(CallUpdateCertificate(SettingsFor(server), {}, {})) << value;
    }
    TRecordingServer faulty({FaultAnswer()});
    EXPECT_FALSE(CallUpdateCertificate(SettingsFor(faulty), {}, {}));
}

TEST(RegistryCallsTest, refused_connection_fails_both_calls) {
    TRegistrySettings settings;
    settings.endpointUrl = ClosedPortUrl(kEndpointPath);
    settings.namespaceUri = kNamespace;
    EXPECT_EQ(Check(settings), std::nullopt);
    EXPECT_FALSE(CallUpdateCertificate(settings, {}, {}));
}

TEST(RegistryCallsTest, no_endpoint_configured_fails_without_sending) {
    TRegistrySettings settings;  // as when the settings file names no endpoint
    settings.namespaceUri = kNamespace;
    EXPECT_EQ(Check(settings), std::nullopt);
    EXPECT_FALSE(CallUpdateCertificate(settings, {}, {}));
}

// Limits below a second and whole seconds reach the runtime in different units.
class RegistryTimeLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(RegistryTimeLimitTest, registry_that_never_answers_runs_out_of_time) {
    using namespace std::chrono;
    TRecordingServer server({TRecordingServer::kNoAnswer});
    const auto limit = milliseconds(GetParam());
    const auto start = steady_clock::now();
    EXPECT_EQ(Check(SettingsFor(server, limit)), std::nullopt);
    EXPECT_FALSE(CallUpdateCertificate(SettingsFor(server, limit), {}, {}));
    const auto elapsed = steady_clock::now() - start;
    EXPECT_GE(elapsed, 2 * limit);
    EXPECT_LT(elapsed, 2 * limit + seconds(3));
    EXPECT_EQ(server.Requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Limits, RegistryTimeLimitTest, ::testing::Values(300, 1000));

TEST(RegistryCallsTest, default_time_limits_are_ten_and_thirty_seconds) {
    const TRegistrySettings settings;
    EXPECT_EQ(settings.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(settings.sendReceiveTimeout, std::chrono::seconds(30));
    EXPECT_EQ(settings.userName, "tanvex");
    EXPECT_TRUE(settings.password.empty());
}

TEST(RegistryCallsTest, proxy_gets_the_whole_url_and_an_empty_proxy_login) {
    TRecordingServer registry({CheckAnswer(0)});
    TRecordingServer proxy({CheckAnswer(2)});
    EXPECT_EQ(Check(SettingsFor(registry), {"127.0.0.1", proxy.Port()}), 2);
    EXPECT_TRUE(registry.Requests().empty());
    ASSERT_EQ(proxy.Requests().size(), 1u);

    std::string expected = ExpectedRequest(registry, "checkCertificateRequest", kCheck01a2);
    expected.replace(0, expected.find(" HTTP/1.1"), "POST " + registry.Url(kEndpointPath));
    expected.insert(expected.find("SOAPAction:"), "Proxy-Authorization: Basic Og==\r\n");
    EXPECT_EQ(proxy.Requests()[0], expected);
}

}  // namespace
