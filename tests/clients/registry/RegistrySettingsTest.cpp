#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "clients/registry/RegistrySettings.h"
#include "common/Settings.h"

namespace {

class RegistrySettingsTest : public ::testing::Test {
protected:
    TRegistrySettings saved_ = Registry;
    TTempFolder folder_;
    ~RegistrySettingsTest() override { Registry = saved_; }

    void Load(const std::string& ini) {
        const std::string path = folder_.File("quillet.conf");
        WriteBytes(path, ini);
        LoadRegistrySettings(LoadSettingsFile(path));
    }
};

TEST_F(RegistrySettingsTest, registry_section_fills_the_four_values) {
    Registry.connectTimeout = std::chrono::milliseconds(1234);
    Load(
        "[registry]\n"
        "endpoint = http://registry.lan/TanvexService/service?wsdl\n"
        "namespace = http://registry.lan/\n"
        "user = agent7\n"
        "password = p&ss:word\n");
    EXPECT_EQ(Registry.endpointUrl, "http://registry.lan/TanvexService/service?wsdl");
    EXPECT_EQ(Registry.namespaceUri, "http://registry.lan/");
    EXPECT_EQ(Registry.userName, "agent7");
    EXPECT_EQ(Registry.password, "p&ss:word");
    EXPECT_EQ(Registry.connectTimeout, std::chrono::milliseconds(1234));
}

TEST_F(RegistrySettingsTest, missing_values_leave_no_endpoint_and_the_default_user) {
    Load("[server]\nkey_password =\n");
    EXPECT_EQ(Registry.endpointUrl, "");
    EXPECT_EQ(Registry.namespaceUri, "");
    EXPECT_EQ(Registry.userName, "tanvex");
    EXPECT_EQ(Registry.password, "");
}

}  // namespace
