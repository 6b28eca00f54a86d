#include <gtest/gtest.h>

#include "kit/net/TElURLParser.h"

namespace {

struct PathCase {
    const char* url;
    const char* path;
};

class URLPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(URLPath, of_an_absolute_url) {
    EXPECT_EQ(TElURLParser::PathOf(GetParam().url), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, URLPath,
    ::testing::Values(PathCase{"http://host:1/a/b?q", "/a/b?q"},
                      PathCase{"http://127.0.0.1:14010/getSession", "/getSession"},
                      PathCase{"https://user:pw@host/Sign?x=1#frag", "/Sign?x=1"},
                      PathCase{"http://host", "/"}, PathCase{"http://host:80", "/"},
                      PathCase{"http://host?x=1", "/?x=1"}, PathCase{"http://host#top", "/"},
                      PathCase{"HTTP://HOST/Path", "/Path"}, PathCase{"ws+unix://x/y", "/y"},
                      PathCase{"", ""}, PathCase{"*", ""}, PathCase{"host:443", ""},
                      PathCase{"getSession", ""}, PathCase{"://host/a", ""},
                      PathCase{"1http://host/a", ""}));

}  // namespace
