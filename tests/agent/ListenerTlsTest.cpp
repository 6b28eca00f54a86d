// The HTTPS listener's TLS context, seen from OpenSSL's client over real
// sockets: a session ticket is sealed with a key of the context that issued
// it, so a connection resumes a session of another connection only when
// both were given the same context.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "HTTPSServer.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "support/AgentProcess.h"
#include "support/ServerCertificate.h"

namespace {

using namespace std::chrono_literals;

using SessionPtr = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

// One request over TLS, trusting only `trusted`, resuming `session` when
// given one.
struct TlsVisit {
    bool handshake = false;
    bool resumed = false;
    bool answered = false;
    SessionPtr session{nullptr, SSL_SESSION_free};  // to resume later
};

TlsVisit VisitOverTls(int port, const std::string& trusted, SSL_SESSION* session = nullptr) {
    TlsVisit visit;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    SSL_CTX_load_verify_locations(context.get(), trusted.c_str(), nullptr);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set1_host(ssl.get(), "localhost");
    if (session) SSL_set_session(ssl.get(), session);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        SSL_set_fd(ssl.get(), fd);
        visit.handshake = SSL_connect(ssl.get()) == 1;
    }
    if (visit.handshake) {
        visit.resumed = SSL_session_reused(ssl.get()) == 1;
        const std::string request =
            "GET /none HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
        // Read to the end: the tickets of TLS 1.3 come after the handshake.
        std::string answer;
        char buffer[4096];
        int n;
        while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<size_t>(n));
        }
        visit.answered = answer.rfind("HTTP/1.1 200 ", 0) == 0;
        visit.session.reset(SSL_get1_session(ssl.get()));
        // Without its own close_notify, OpenSSL takes the session for a
        // broken one and makes it unresumable.
        SSL_shutdown(ssl.get());
    }
    ssl.reset();
    close(fd);
    return visit;
}

// An HTTPS listener on a free port, serving the certificates of `storage`.
class HttpsListener {
public:
    explicit HttpsListener(TElMemoryCertStorage& storage)
        : port_(FreeLoopbackPort()), listener_(port_) {
        listener_.useTls = true;
        listener_.certificates = &storage;
        listener_.responseSetting = true;
        listener_.Start();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!PortOpen(port_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~HttpsListener() {
        listener_.Stop();
        listener_.StopConnections();
    }
    int Port() const { return port_; }

private:
    int port_;
    THTTPSServerListeningThread listener_;
};

TEST(ListenerTlsContext, connections_share_one_context) {
    TElMemoryCertStorage storage;
    test_certificates::AddServerCertificate(storage);
    HttpsListener listener(storage);
    const std::string trusted = test_certificates::SharedServerCertificate().certificate;

    TlsVisit first = VisitOverTls(listener.Port(), trusted);
    ASSERT_TRUE(first.handshake);
    EXPECT_TRUE(first.answered);
    EXPECT_FALSE(first.resumed);
    ASSERT_TRUE(first.session && SSL_SESSION_is_resumable(first.session.get()));
    for (int i = 0; i < 3; ++i) {
        const TlsVisit later = VisitOverTls(listener.Port(), trusted, first.session.get());
        EXPECT_TRUE(later.handshake && later.answered) << "connection " << i;
        EXPECT_TRUE(later.resumed) << "connection " << i << " took the first one's ticket";
    }
}

// A storage that gives no context (its certificate has no key) fails the
// handshakes of the port, one after another, and not the port itself.
TEST(ListenerTlsContext, storage_without_a_key_fails_each_handshake_not_the_port) {
    test_certificates::TempFolder folder;
    const auto files = test_certificates::MakeServerCertificate(folder, "keyless");
    TElMemoryCertStorage withKey;
    test_certificates::AddServerCertificate(withKey, files);
    TElMemoryCertStorage storage;
    storage.Add(*withKey.Certificates(0), false);  // a copy without its key
    HttpsListener listener(storage);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(VisitOverTls(listener.Port(), files.certificate).handshake) << i;
        EXPECT_TRUE(PortOpen(listener.Port())) << i;
    }
}

}  // namespace
