#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "clients/registry/detail/RegistryProxy.h"

using namespace registry_detail;

namespace {

struct ProxyTextCase {
    const char* name;
    const char* text;
    std::string host;  // empty: no proxy
    int port;
};

class ProxyTextTest : public ::testing::TestWithParam<ProxyTextCase> {};

TEST_P(ProxyTextTest, parses_host_and_leading_port_digits) {
    const TRegistryProxy proxy = ParseProxyText(GetParam().text);
    EXPECT_EQ(proxy.host, GetParam().host);
    EXPECT_EQ(proxy.port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProxyTextTest,
    ::testing::Values(ProxyTextCase{"host_and_port", "proxy.lan:8080", "proxy.lan", 8080},
                      ProxyTextCase{"trailing_colon_gives_port_0", "proxy.lan:", "proxy.lan", 0},
                      ProxyTextCase{"no_colon_gives_no_proxy", "proxy.lan", "", 0},
                      ProxyTextCase{"empty_text", "", "", 0},
                      ProxyTextCase{"digits_end_the_port", "proxy.lan:3128/x", "proxy.lan", 3128},
                      ProxyTextCase{"first_colon_splits", "a:b:9", "a", 0},
                      ProxyTextCase{"lists_are_not_parsed", "http=p:1;https=q:2", "http=p", 1},
                      ProxyTextCase{"blanks_are_kept", " proxy :80", " proxy ", 80},
                      ProxyTextCase{"overlong_port_saturates", "p:99999999999", "p", 2147483647}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserProxyTest, comes_from_http_proxy_then_HTTP_PROXY) {
    {
        TScopedEnv lower("http_proxy", "http://user:pw@proxy.lan:3128/");
        TScopedEnv upper("HTTP_PROXY", "http://other.lan:1/");
        const TRegistryProxy proxy = LookUpUserProxy();
        EXPECT_EQ(proxy.host, "proxy.lan");
        EXPECT_EQ(proxy.port, 3128);
    }
    {
        TScopedEnv lower("http_proxy", std::nullopt);
        TScopedEnv upper("HTTP_PROXY", "http://other.lan:81");
        EXPECT_EQ(LookUpUserProxy().host, "other.lan");
        EXPECT_EQ(LookUpUserProxy().port, 81);
    }
    {
        TScopedEnv lower("http_proxy", std::nullopt);
        TScopedEnv upper("HTTP_PROXY", std::nullopt);
        EXPECT_EQ(LookUpUserProxy().host, "");
    }
}

}  // namespace
