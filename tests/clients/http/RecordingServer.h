#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback HTTP server for the client tests, plain or over TLS, on an
// ephemeral port. It reads each request whole (headers and Content-Length
// body), records its raw bytes, and writes the next canned response in one
// piece; the last response serves all further requests. Connections are
// served one after the other and kept open until the client closes them,
// or closed after a response that says "Connection: close".
class TRecordingServer {
public:
    // A canned response that makes the server read the request and then
    // answer nothing until the client gives up.
    static inline const std::string kNoAnswer = "<no answer>";
    // One that makes the server leave the request unread until the client
    // gives up.
    static inline const std::string kNoRead = "<no read>";
    // One that makes the server close the connection without reading.
    static inline const std::string kHangUp = "<hang up>";

    struct TTls {
        std::string certificateFile;
        std::string keyFile;
    };

    explicit TRecordingServer(std::vector<std::string> responses);
    TRecordingServer(std::vector<std::string> responses, const TTls& tls);
    ~TRecordingServer();
    TRecordingServer(const TRecordingServer&) = delete;
    TRecordingServer& operator=(const TRecordingServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path, or https when serving TLS.
    std::string Url(const std::string& path) const;

    std::vector<std::string> Requests() const;
    int Connections() const { return connections_; }

private:
    void Listen();
    void Serve();
    void ServeConnection(int fd);
    bool ReadRequest(int fd, SSL* ssl, std::string& request);
    std::string NextResponse();

    std::vector<std::string> responses_;
    size_t nextResponse_ = 0;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_{nullptr, &SSL_CTX_free};
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;  // guards requests_ and connectionFd_
    std::vector<std::string> requests_;
    int connectionFd_ = -1;
    std::thread thread_;
};

// Builds a raw response with a Content-Length for `body`; `headers` are
// extra lines, each ended by CR LF.
std::string HttpResponse(int status, const std::string& headers, const std::string& body);

// An http URL on a loopback port where nothing listens.
std::string ClosedPortUrl(const std::string& path);
