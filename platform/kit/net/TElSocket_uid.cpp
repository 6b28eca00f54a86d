// Finding the user behind a loopback peer. The kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) look up the peer's socket by its two ends and give its
// owner's uid in one request. Where they are not available, the lists of
// every TCP socket in /proc/net/tcp (IPv4) and /proc/net/tcp6 (IPv6, where
// an IPv4 peer shows as ::ffff:a.b.c.d) are searched instead; they grow
// with every socket in TIME_WAIT, so they are only the fallback.

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

// Asks the kernel for the one TCP socket whose source is `local` and whose
// destination is `remote`; its owner's uid, or -1.
int AskSocketDiagnostics(int family, const Endpoint& local, const Endpoint& remote) {
    const int link = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (link < 0) return -1;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    inet_diag_sockid& id = message.request.id;
    id.idiag_sport = htons(local.port);
    id.idiag_dport = htons(remote.port);
    if (family == AF_INET) {
        id.idiag_src[0] = local.address;
        id.idiag_dst[0] = remote.address;
    } else {  // the IPv4-mapped form ::ffff:a.b.c.d
        id.idiag_src[2] = id.idiag_dst[2] = htonl(0xffff);
        id.idiag_src[3] = local.address;
        id.idiag_dst[3] = remote.address;
    }
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    int uid = -1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(link, &message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof(kernel)) == static_cast<ssize_t>(sizeof(message))) {
        alignas(nlmsghdr) char answer[1024];
        const ssize_t length = ::recv(link, answer, sizeof(answer), 0);
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        if (length >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) &&
            NLMSG_OK(reply, static_cast<unsigned>(length)) &&
            reply->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            uid = static_cast<int>(found->idiag_uid);
        }
    }
    ::close(link);
    return uid;
}

}  // namespace

int TElSocket::RemoteUid() const {
    if (handle_ < 0) return -1;
    const auto ours = EndOf(handle_, false);
    const auto peers = EndOf(handle_, true);
    if (!ours || !peers) return -1;
    // The peer's socket has our remote end as its local end and ours as its remote.
    for (int family : {AF_INET, AF_INET6}) {
        const int uid = AskSocketDiagnostics(family, *peers, *ours);
        if (uid >= 0) return uid;
    }
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const int uid = FindOwner(table, *peers, *ours);
        if (uid >= 0) return uid;
    }
    return -1;
}
