#pragma once

#include <string>

// The parts of a URL that the agent reads.
class TElURLParser {
public:
    // The path of an absolute URL ("scheme://authority/path?query#fragment"):
    // "/path?query". The query stays, so that an absolute URL and the same
    // request target in origin form ("/path?query") name the same thing; the
    // fragment goes. An absolute URL without a path gives "/"; text that is
    // no absolute URL gives "".
    static std::string PathOf(const std::string& url);
};
