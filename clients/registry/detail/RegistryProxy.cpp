#include "clients/registry/detail/RegistryProxy.h"

#include <climits>

#include "win/system/Proxy.h"
#include "win/system/Unicode.h"

namespace registry_detail {

TRegistryProxy ParseProxyText(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    TRegistryProxy proxy;
    proxy.host = std::string(text.substr(0, colon));
    for (size_t i = colon + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (proxy.port > (INT_MAX - digit) / 10) {
            proxy.port = INT_MAX;  // a number this long names no port; the connect fails
            break;
        }
        proxy.port = proxy.port * 10 + digit;
    }
    return proxy;
}

TRegistryProxy LookUpUserProxy() {
    win::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    if (!win::WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
    // Automatic detection, automatic configuration and the bypass list are not used.
    if (config.lpszProxy.empty()) return {};
    return ParseProxyText(win::EncodeUtf8(config.lpszProxy));
}

}  // namespace registry_detail
