// The program's stop notice during a request: each case runs in a child
// process of its own, since the notice is given once for the process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "RecordingServer.h"
#include "clients/http/HttpErrors.h"
#include "clients/http/THttpClient.h"
#include "common/TextUtils.h"
#include "support/ScopedEnv.h"
#include "support/StopInChild.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void RequestThroughStop() {
    ScopedEnv noProxy{"http_proxy", std::nullopt};
    ScopedEnv noProxyUpper{"HTTP_PROXY", std::nullopt};
    std::string problems;
    TRecordingServer server({TRecordingServer::kNoAnswer});
    THttpClient client(Utf8ToWide(server.Url("/up")), nullptr);
    client.receiveTimeout = 60000;
    std::thread stopper = StopWhen([&server] { return !server.Requests().empty(); });
    const auto start = Clock::now();
    if (client.SendRequest(u"POST", true)) problems += "the request succeeded\n";
    if (Clock::now() - start > 2s) problems += "the stop was not seen at once\n";
    stopper.join();
    if (client.lastError != kErrorWinHttpCannotConnect) {
        problems += "lastError " + std::to_string(client.lastError) + "\n";
    }
    if (server.Requests().size() != 1) problems += "the request was sent again\n";

    // After the notice, no request goes out at all.
    THttpClient later(Utf8ToWide(server.Url("/later")), nullptr);
    if (later.SendRequest(u"GET", false)) problems += "a later request succeeded\n";
    if (later.lastError != kErrorWinHttpCannotConnect) problems += "a later request's code\n";
    if (server.Connections() != 1) problems += "a later request connected\n";
    ExitWith(problems);
}

TEST(HttpClientStopTest, stop_abandons_the_waiting_request_as_unable_to_connect) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(RequestThroughStop(), testing::ExitedWithCode(0), "");
}

}  // namespace
