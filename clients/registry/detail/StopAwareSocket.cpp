#include "clients/registry/detail/StopAwareSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "RegistrySoapH.h"
#include "win/system/StopNotice.h"

namespace registry_detail {

namespace {

// The runtime's own send and receive, the same for every context.
int (*RuntimeSend)(struct soap*, const char*, size_t) = nullptr;
size_t (*RuntimeReceive)(struct soap*, char*, size_t) = nullptr;
std::once_flag RuntimeHooksTaken;

// A runtime limit (positive: seconds, negative: microseconds, 0: none) in
// poll()'s milliseconds (-1: none).
int PollLimit(int runtimeLimit) {
    if (runtimeLimit > 0) {
        return static_cast<int>(
            std::min<int64_t>(int64_t{runtimeLimit} * 1000, std::numeric_limits<int>::max()));
    }
    if (runtimeLimit < 0) return std::max(1, -runtimeLimit / 1000);
    return -1;
}

enum class TSocketWait { Ready, TimedOut, Stopping };

// Waits until `fd` is ready for `events` within the limit, or until the
// program's stop notice comes.
TSocketWait AwaitSocket(int fd, short events, int runtimeLimit) {
    if (win::StopRequested()) return TSocketWait::Stopping;
    if (fd < 0) return TSocketWait::Ready;  // the runtime reports it
    pollfd waits[2] = {{fd, events, 0}, {win::StopNoticeDescriptor(), POLLIN, 0}};
    const int limit = PollLimit(runtimeLimit);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
    for (int left = limit;;) {
        const int ready = ::poll(waits, 2, win::StopWaitLimit(left));
        if (win::StopRequested()) return TSocketWait::Stopping;
        if (ready > 0 || (ready < 0 && errno != EINTR)) return TSocketWait::Ready;
        if (limit < 0) continue;
        left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
        if (left <= 0) return TSocketWait::TimedOut;
    }
}

// One address: a connection made within the connect limit, left blocking
// as the runtime leaves it; -1 when none could be made.
int ConnectTo(struct soap* soap, const addrinfo& address) {
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address.ai_protocol);
    if (fd < 0) return -1;
    bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS &&
        AwaitSocket(fd, POLLOUT, soap->connect_timeout) == TSocketWait::Ready) {
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (connected && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) return fd;
    ::close(fd);
    return -1;
}

// The runtime's connection step, to the registry or to the context's proxy,
// with a wait that the stop notice ends.
SOAP_SOCKET ConnectUnlessStopping(struct soap* soap, const char*, const char* host, int port) {
    if (soap->proxy_host != nullptr && soap->proxy_host[0] != '\0') {
        host = soap->proxy_host;
        port = soap->proxy_port;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (!win::StopRequested() &&
        ::getaddrinfo(host, std::to_string(port).c_str(), &hints, &found) == 0) {
        const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found,
                                                                             &::freeaddrinfo);
        for (const addrinfo* address = found; address && !win::StopRequested();
             address = address->ai_next) {
            const int fd = ConnectTo(soap, *address);
            if (fd >= 0) return fd;
        }
    }
    soap->errnum = errno;
    soap->error = SOAP_TCP_ERROR;
    return SOAP_INVALID_SOCKET;
}

int SendUnlessStopping(struct soap* soap, const char* data, size_t length) {
    if (AwaitSocket(soap->socket, POLLOUT, soap->send_timeout) == TSocketWait::Stopping) {
        return SOAP_EOF;
    }
    return RuntimeSend(soap, data, length);
}

// Nothing read, as the runtime reports a closed connection or a time-out.
size_t ReceiveUnlessStopping(struct soap* soap, char* buffer, size_t length) {
    if (AwaitSocket(soap->socket, POLLIN, soap->recv_timeout) != TSocketWait::Ready) return 0;
    return RuntimeReceive(soap, buffer, length);
}

}  // namespace

void AbandonOnStop(struct soap* soap) {
    std::call_once(RuntimeHooksTaken, [soap] {
        RuntimeSend = soap->fsend;
        RuntimeReceive = soap->frecv;
    });
    soap->fopen = &ConnectUnlessStopping;
    soap->fsend = &SendUnlessStopping;
    soap->frecv = &ReceiveUnlessStopping;
}

}  // namespace registry_detail
