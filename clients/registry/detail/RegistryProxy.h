#pragma once

#include <string>
#include <string_view>

namespace registry_detail {

// The proxy of one verdict, used for both of its calls. An empty host means
// a direct connection.
struct TRegistryProxy {
    std::string host;
    int port = 0;
};

// Reads a proxy text of the Windows form "host:port": the host is the text
// before the first ":", the port the value of the digits that follow it (0
// when none follow; the range is not checked); a text without ":" gives no
// proxy. Nothing else is parsed: no lists, no blanks removed.
TRegistryProxy ParseProxyText(std::string_view text);

// The current user's proxy; none when it is not set or cannot be read.
TRegistryProxy LookUpUserProxy();

}  // namespace registry_detail
