/*
 * Runs the loopback test server. Listen binds a kernel-chosen port and starts one thread in Serve,
 * which accepts connections one at a time and passes each to ServeConnection. ServeConnection
 * checks the due response for the hang-up and no-read markers, then repeats ReadRequest, recording
 * and NextResponse. The recorded requests and the active descriptor are shared with test threads
 * under mutex_; nextResponse_ is used only by the server thread.
 */
#include "RecordingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace {

// The value of Content-Length in a raw header block, 0 when absent.
size_t DeclaredLength(const std::string& headers) {
    // The copy is lowercased so the search ignores case, and the name must follow a CR LF, so
    // callers pass the block starting at the request line. The offset 17 is the length of the
    // searched text, and stoul stops at the CR. Only the first such header counts.
    std::string lower(headers);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
}

}  // namespace

std::string HttpResponse(int status, const std::string& headers, const std::string& body) {
    // Example: status 200, no extra headers and body "ok" give "HTTP/1.1 200
    // Canned\r\nContent-Length: 2\r\n\r\nok".
    return "HTTP/1.1 " + std::to_string(status) + " Canned\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TRecordingServer::TRecordingServer(std::vector<std::string> responses)
    : responses_(std::move(responses)) {
    Listen();
}

TRecordingServer::TRecordingServer(std::vector<std::string> responses, const TTls& tls)
    : responses_(std::move(responses)) {
    tls_.reset(SSL_CTX_new(TLS_server_method()));
    // A loading failure throws before Listen, so no thread starts. A set tls_ later makes Url use
    // https and makes ServeConnection run the TLS handshake.
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_.get(), tls.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_.get(), tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("test server cannot load its certificate");
    }
    Listen();
}

void TRecordingServer::Listen() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A zeroed address has port 0, so the kernel picks the port and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listenFd_, 8) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("test server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

TRecordingServer::~TRecordingServer() {
    // stopping_ is set first so the accept and reads that the shutdowns wake see it and return.
    // The listening descriptor is closed only after the thread using it has ended.
    stopping_ = true;
    shutdown(listenFd_, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        if (connectionFd_ >= 0) shutdown(connectionFd_, SHUT_RDWR);
    }
    thread_.join();
    close(listenFd_);
}

std::string TRecordingServer::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> TRecordingServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string TRecordingServer::NextResponse() {
    // The index is held at the last entry, so with two responses the third request gets the second
    // again.
    const std::string& response = responses_.at(std::min(nextResponse_, responses_.size() - 1));
    ++nextResponse_;
    return response;
}

void TRecordingServer::Serve() {
    while (!stopping_) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        {
            std::lock_guard lock(mutex_);
            // Published under the mutex so the destructor can shut down a blocked connection. A
            // connection accepted while stopping is not served.
            connectionFd_ = stopping_ ? -1 : fd;
        }
        if (!stopping_) ServeConnection(fd);
        {
            std::lock_guard lock(mutex_);
            connectionFd_ = -1;
        }
        close(fd);
    }
}

void TRecordingServer::ServeConnection(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    if (tls_) {
        ssl.reset(SSL_new(tls_.get()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) != 1) return;
    }
    // The response is peeked without advancing, so only the one due when a connection starts can
    // act as kHangUp or kNoRead.
    const std::string& next = responses_.at(std::min(nextResponse_, responses_.size() - 1));
    if (next == kHangUp) {
        ++nextResponse_;
        return;
    }
    if (next == kNoRead) {
        ++nextResponse_;
        // Waits for the peer to hang up, checking stopping_ every 100 ms, and never reads.
        pollfd peer{fd, POLLRDHUP, 0};
        while (!stopping_ && poll(&peer, 1, 100) == 0) {
        }
        return;
    }
    std::string request;
    while (ReadRequest(fd, ssl.get(), request)) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const std::string response = NextResponse();
        if (response == kNoAnswer) {
            char sink[512];
            while ((ssl ? SSL_read(ssl.get(), sink, sizeof sink) : read(fd, sink, sizeof sink)) >
                   0) {
            }
            return;
        }
        const int written = ssl ? SSL_write(ssl.get(), response.data(), response.size())
                                : send(fd, response.data(), response.size(), MSG_NOSIGNAL);
        if (written != static_cast<int>(response.size())) return;
        if (response.find("\r\nConnection: close\r\n") != std::string::npos) return;
    }
}

bool TRecordingServer::ReadRequest(int fd, SSL* ssl, std::string& request) {
    request.clear();
    char buffer[16384];
    size_t headerEnd = std::string::npos;
    while (true) {
        headerEnd = request.find("\r\n\r\n");
        if (headerEnd != std::string::npos &&
            request.size() >= headerEnd + 4 + DeclaredLength(request.substr(0, headerEnd + 2))) {
            return true;
        }
        const int got =
            ssl ? SSL_read(ssl, buffer, sizeof buffer) : read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        request.append(buffer, got);
    }
}

std::string ClosedPortUrl(const std::string& path) {
    uint16_t port = 0;
    {
        // Destroyed at the end of the block, so the port it held is closed by the time the URL is
        // built.
        const TRecordingServer gone({HttpResponse(200, "", "")});
        port = gone.Port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + path;
}
