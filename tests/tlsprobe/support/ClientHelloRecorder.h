#pragma once

// A raw TCP server on 127.0.0.1 that takes one connection, reads the TLS
// ClientHello and closes. It answers nothing, so the handshake fails.

#include <cstdint>
#include <future>
#include <optional>
#include <vector>

namespace tlsprobe::test {

class ClientHelloRecorder {
public:
    ClientHelloRecorder();
    ~ClientHelloRecorder();
    ClientHelloRecorder(const ClientHelloRecorder&) = delete;
    ClientHelloRecorder& operator=(const ClientHelloRecorder&) = delete;

    std::uint16_t port() const { return port_; }

    // The cipher suites the ClientHello offered, in order; none when no
    // ClientHello arrived. Waits for the connection to end.
    std::optional<std::vector<std::uint16_t>> offeredSuites();

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::future<std::optional<std::vector<std::uint16_t>>> result_;
};

// The cipher suites of a ClientHello record; none when `record` is not one.
std::optional<std::vector<std::uint16_t>> parse_client_hello_suites(
    const std::vector<std::uint8_t>& record);

}  // namespace tlsprobe::test
