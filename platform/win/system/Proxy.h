#pragma once

#include <string>

namespace win {

// The user's proxy setting in the shape WinHTTP hands it out. Absent texts
// are empty; the strings release themselves, so callers need no GlobalFree.
struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    bool fAutoDetect = false;
    std::u16string lpszAutoConfigUrl;
    std::u16string lpszProxy;        // "host:port", or empty
    std::u16string lpszProxyBypass;  // not filled on Linux
};

// The user's proxy on Linux is `http_proxy`, else `HTTP_PROXY` (an empty
// value counts as unset). Its URL form ("http://user:pw@host:3128/") is
// handed back in the Windows form "host:port": scheme, user info and path
// removed, the scheme's default port (80, or 443 for https) added when the
// URL names none. Returns false, with `config` emptied, when no proxy is set
// or its scheme is not http or https.
bool WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);

}  // namespace win
