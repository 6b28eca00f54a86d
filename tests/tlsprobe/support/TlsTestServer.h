#pragma once

// A TLS server on 127.0.0.1 (OpenSSL) with a scripted reply: it reads one
// request, waits, sends the reply as it stands and closes. It counts the
// connections and how many were open at once.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestPki.h"

namespace tlsprobe::test {

struct ServerScript {
    std::string reply;                  // sent after the request, may hold zero bytes
    std::chrono::milliseconds hold{0};  // wait between request and reply
    // Non-empty: asks for a client certificate issued by this CA (PEM), does
    // not require one.
    std::filesystem::path clientCertificateAuthority;
};

struct ServedConnection {
    std::string request;
    std::optional<std::string> clientSubject;  // the client certificate's subject, if sent
};

class TlsTestServer {
public:
    TlsTestServer(const Credential& credential, ServerScript script);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Valid once the client has finished.
    std::vector<ServedConnection> served() const;
    int mostOpenAtOnce() const { return mostOpen_; }

private:
    void acceptLoop();
    void serve(int socket);

    ServerScript script_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};  // written by the test thread, read by the accept loop
    std::atomic<int> open_{0};
    std::atomic<int> mostOpen_{0};
    mutable std::mutex mutex_;
    std::vector<ServedConnection> served_;
    std::vector<std::thread> connections_;  // touched by the accept loop only, joined at the end
    std::thread acceptThread_;
};

// A plain TCP port on 127.0.0.1 that is bound but not listening, so a
// connection to it is refused.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    std::uint16_t port() const { return port_; }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Binds a TCP socket to 127.0.0.1 on an ephemeral port; returns the socket.
int bind_loopback(std::uint16_t& port);

}  // namespace tlsprobe::test
