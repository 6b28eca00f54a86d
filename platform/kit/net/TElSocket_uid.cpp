// Finding the user behind a loopback peer. Linux lists every TCP socket of
// the network namespace in /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6,
// where an IPv4 peer shows as ::ffff:a.b.c.d); a row gives a socket's local
// and remote end and the uid that owns it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kit/net/TElSocket.h"

namespace {

struct Endpoint {
    uint32_t address;  // as in in_addr::s_addr
    uint16_t port;     // host order
    bool operator==(const Endpoint&) const = default;
};

std::optional<Endpoint> EndOf(int handle, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    const int result =
        peer ? ::getpeername(handle, raw, &length) : ::getsockname(handle, raw, &length);
    if (result != 0 || address.sin_family != AF_INET) return std::nullopt;
    return Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

// "0100007F:1F90" in tcp, or 32 hex digits for the address in tcp6. The
// kernel prints each 32-bit word of the address as the number it is in
// memory, so on this machine the parsed word equals s_addr.
std::optional<Endpoint> ParseEndpoint(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string address = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    try {
        if (address.size() == 8) {
            return Endpoint{static_cast<uint32_t>(std::stoul(address, nullptr, 16)),
                            static_cast<uint16_t>(std::stoul(port, nullptr, 16))};
        }
        // An IPv4-mapped IPv6 address: words 0 and 1 zero, word 2 ::ffff.
        if (address.size() == 32 && address.compare(0, 16, "0000000000000000") == 0 &&
            std::stoul(address.substr(16, 8), nullptr, 16) == htonl(0xffff)) {
            return Endpoint{static_cast<uint32_t>(std::stoul(address.substr(24, 8), nullptr, 16)),
                            static_cast<uint16_t>(std::stoul(port, nullptr, 16))};
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Columns: sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
int FindOwner(const char* table, const Endpoint& local, const Endpoint& remote) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits;
        int uid = -1;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >>
              retransmits >> uid)) {
            continue;
        }
        if (ParseEndpoint(localText) == local && ParseEndpoint(remoteText) == remote) return uid;
    }
    return -1;
}

}  // namespace

int TElSocket::RemoteUid() const {
    if (handle_ < 0) return -1;
    const auto ours = EndOf(handle_, false);
    const auto peers = EndOf(handle_, true);
    if (!ours || !peers) return -1;
    // The peer's socket has our remote end as its local end and ours as its remote.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const int uid = FindOwner(table, *peers, *ours);
        if (uid >= 0) return uid;
    }
    return -1;
}
