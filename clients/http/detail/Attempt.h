#pragma once

#include <string>

#include "clients/http/THttpClient.h"
#include "clients/http/detail/Curl.h"
#include "clients/http/detail/RequestUrl.h"

// What every attempt of one SendRequest sends, and what the attempts learn
// on the way.
struct THttpClient::TAttempt {
    std::string verb;  // "GET" or "POST"
    bool disableRedirects = false;
    http_detail::TRequestTarget target;
    http_detail::CurlHeaderList headers;
    // The user's proxy, taken up after a request could not be sent; it
    // serves the later attempts unless the client names a proxy itself.
    std::u16string fallbackProxy;
    bool allocationFailed = false;
};
