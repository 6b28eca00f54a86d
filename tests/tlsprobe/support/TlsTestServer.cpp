/*
 * Runs an OpenSSL TLS server for tests. The constructor loads the credential, binds and listens,
 * and starts acceptLoop, which polls the listener and starts one serve thread per connection.
 * serve handshakes, reads a request, holds, replies and records the connection in served_ under
 * mutex_. The destructor raises stop_ and joins the accept thread before the connection threads,
 * because the accept loop is the only writer of connections_.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tlsprobe::test {
namespace {

constexpr std::string_view kEndOfRequest = "\r\n\r\n";

std::string read_request(SSL* ssl) {
    std::string request;
    char buffer[4096];
    // Searches the whole buffer each time, so a terminator split across two reads is still found.
    // A failed or closed read returns whatever arrived, possibly nothing.
    while (request.find(kEndOfRequest) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
}

void write_all(SSL* ssl, const std::string& data) {
    std::size_t sent = 0;
    // An empty reply sends nothing; an error ends the write silently.
    while (sent < data.size()) {
        const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> client_subject(SSL* ssl) {
    // The get1 form adds a reference, hence X509_free after the subject has been copied out. Names
    // longer than 255 characters are cut.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) {
        return std::nullopt;
    }
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(certificate), name, sizeof name);
    X509_free(certificate);
    return std::string(name);
}

// Accepting every certificate lets a test record the subject whatever the certificate's chain.
int accept_any_client_certificate(int /*preverified*/, X509_STORE_CTX* /*store*/) { return 1; }

}  // namespace

int bind_loopback(std::uint16_t& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0, so the kernel chooses one; getsockname reads the chosen port back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback port");
    }
    port = ntohs(address.sin_port);
    return s;
}

TlsTestServer::TlsTestServer(const Credential& credential, ServerScript script)
    : script_(std::move(script)) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr ||
        SSL_CTX_use_certificate_chain_file(context_, credential.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, credential.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("cannot set up the test server's certificate");
    }
    if (!script_.clientCertificateAuthority.empty()) {
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, accept_any_client_certificate);
        // The CA list goes into the certificate request and becomes the caNames that
        // select_client_certificate matches against. Without SSL_VERIFY_FAIL_IF_NO_PEER_CERT, a
        // client may send no certificate.
        SSL_CTX_set_client_CA_list(
            context_, SSL_load_client_CA_file(script_.clientCertificateAuthority.c_str()));
    }
    listener_ = bind_loopback(port_);
    if (listen(listener_, 64) != 0) {
        throw std::runtime_error("listen failed");
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TlsTestServer::~TlsTestServer() {
    stop_ = true;
    acceptThread_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    close(listener_);
    SSL_CTX_free(context_);
}

std::vector<ServedConnection> TlsTestServer::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

void TlsTestServer::acceptLoop() {
    while (!stop_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop see stop_ soon after the destructor sets it.
        if (poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            continue;
        }
        // Counted before the serve thread exists, so the count already includes a connection whose
        // thread is slow to start.
        const int nowOpen = ++open_;
        int most = mostOpen_.load();
        // Raises mostOpen_ to nowOpen unless another thread stored more; a failed exchange reloads
        // most. With most 2 and nowOpen 3, it stores 3; with most 4, the loop ends.
        while (nowOpen > most && !mostOpen_.compare_exchange_weak(most, nowOpen)) {
        }
        connections_.emplace_back([this, socket] { serve(socket); });
    }
}

void TlsTestServer::serve(int socket) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, socket);
    // A connection counts as open until its reply goes out: the client can
    // end it, and open another in its place, only after that, while this
    // thread may finish long after on a busy machine.
    bool counted = true;
    if (SSL_accept(ssl) == 1) {
        ServedConnection connection{read_request(ssl), client_subject(ssl)};
        std::this_thread::sleep_for(script_.hold);
        --open_;
        // With counted, open_ drops once per connection: here, or at the end after a failed
        // handshake.
        counted = false;
        write_all(ssl, script_.reply);
        SSL_shutdown(ssl);
        std::lock_guard lock(mutex_);
        served_.push_back(std::move(connection));
    }
    SSL_free(ssl);
    close(socket);
    if (counted) --open_;
}

RefusingPort::RefusingPort() { socket_ = bind_loopback(port_); }

RefusingPort::~RefusingPort() { close(socket_); }

}  // namespace tlsprobe::test
