#include <gtest/gtest.h>

#include "ServerState.h"

namespace {

struct EntryCase {
    int method;
    std::string custom;
    std::string url;
    std::string expectedLine;
};

TEST(RequestLogTest, entry_is_banner_method_and_path) {
    const std::string banner = "===================OnRequest===================\n";
    ASSERT_EQ(banner.size(), 48u);
    const EntryCase cases[] = {
        {hmGet, "", "/getSession", "Method: GET | URL: /getSession\n\n"},
        {hmPost, "", "/Sign?x=1", "Method: POST | URL: /Sign?x=1\n\n"},
        {hmHead, "", "/", "Method: HEAD | URL: /\n\n"},
        {hmOptions, "", "/Sign", "Method: OPTIONS | URL: /Sign\n\n"},
        {hmDelete, "", "/a", "Method: DELETE | URL: /a\n\n"},
        {hmTrace, "", "/a", "Method: TRACE | URL: /a\n\n"},
        {hmPut, "", "/a", "Method: PUT | URL: /a\n\n"},
        {hmConnect, "", "/a", "Method: CONNECT | URL: /a\n\n"},
        {hmCustom, "PATCH", "/a", "Method: PATCH | URL: /a\n\n"},
        {42, "X", "/a", "Method:  | URL: /a\n\n"},
        {hmGet, "", "/\xC4\x90", "Method: GET | URL: /\xC4\x90\n\n"},
    };
    for (const EntryCase& c : cases) {
        TElHTTPServerRequestParams request;
        request.Set(c.method, c.custom, c.url, 0, false, true);
        EXPECT_EQ(RequestLogEntry(request), banner + c.expectedLine) << c.method;
    }
}

}  // namespace
