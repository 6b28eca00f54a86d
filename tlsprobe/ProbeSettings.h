#pragma once

// What the command line asks of every connection. Written by the main thread
// before the first connection starts, read-only afterwards.

#include <cstdint>
#include <optional>
#include <string>

namespace tlsprobe {

struct ProbeSettings {
    std::optional<std::string> host;      // the name the server certificate must carry
    std::uint16_t port = 0;               // 0: none given
    std::optional<std::string> password;  // PIN argument of every socket
    std::optional<std::string> nickname;  // client certificate to offer
};

extern ProbeSettings probeSettings;

}  // namespace tlsprobe
