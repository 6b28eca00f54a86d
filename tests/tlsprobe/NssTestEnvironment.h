#pragma once

// Initialises NSS without a database for tests that call tlsprobe's code
// directly, as tlsprobe itself does before its first connection.

#include <gtest/gtest.h>
#include <nss.h>
#include <prinit.h>
#include <ssl.h>

namespace tlsprobe::test {

class NssTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        PR_Init(PR_SYSTEM_THREAD, PR_PRIORITY_NORMAL, 1);
        ASSERT_EQ(NSS_NoDB_Init(nullptr), SECSuccess);
        ASSERT_EQ(NSS_SetDomesticPolicy(), SECSuccess);
    }
    void TearDown() override { NSS_Shutdown(); }
};

}  // namespace tlsprobe::test
