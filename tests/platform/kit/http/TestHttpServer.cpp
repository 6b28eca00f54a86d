/*
 * Runs a loopback listener whose accept thread gives each accepted socket to a Connection. Each
 * Connection holds that socket, a TestServerConnection wired to it and a thread running Serve.
 * Serve opens the protocol object and feeds it whenever the socket becomes readable. On the way
 * out, Serve copies the connection's events into the shared list under finishedMutex_ and then
 * sets finished. Only the accept thread touches connections_: it joins finished connections on
 * each pass and every remaining one once stop_ is set. The destructor therefore only sets stop_
 * and joins the accept thread.
 */
#include "TestHttpServer.h"

#include <chrono>

#include "kit/SBException.h"
#include "kit/http/TElTlsContext.h"

namespace {

constexpr int kAcceptWaitMs = 100;
constexpr int kReadableWaitMs = 100;
constexpr auto kWouldBlockPause = std::chrono::milliseconds(10);

}  // namespace

// The transport lambdas capture this, so a Connection must keep its address once built; holding it
// through a unique_ptr in connections_ keeps it fixed.
struct TestHttpServer::Connection {
    explicit Connection(int handle)
        : socket(handle),
          handler({[this](const uint8_t* data, int32_t count) { Send(data, count); },
                   [this](uint8_t* buffer, int32_t capacity) { return Receive(buffer, capacity); },
                   [this] { socket.Close(); }}) {}

    // Loops until every byte is written. Partial sends advance data, and a would-block pauses 10
    // ms and retries. Any other error, or a socket that is no longer connected, drops the rest
    // without notice.
    void Send(const uint8_t* data, int32_t count) {
        while (count > 0 && socket.Connected()) {
            int32_t sent = 0;
            const int error = socket.Send(data, count, sent);
            if (error == WSAEWOULDBLOCK) {
                std::this_thread::sleep_for(kWouldBlockPause);
                continue;
            }
            if (error != 0) return;
            data += sent;
            count -= sent;
        }
    }

    int32_t Receive(uint8_t* buffer, int32_t capacity) {
        int32_t received = 0;
        // A receive error is treated as zero bytes, and zero bytes closes the socket, so the
        // caller always reads 0 as the peer being gone.
        if (socket.Receive(buffer, capacity, received) != 0) received = 0;
        if (received == 0) socket.Close();
        return received;
    }

    TElSocket socket;
    TestServerConnection handler;
    std::thread thread;
    std::atomic<bool> finished{
        false};  // written by the connection thread, read by the accept thread
};

TestHttpServer::TestHttpServer(TElMemoryCertStorage* tlsCertificates, int port, bool recordEvents)
    : useTls_(tlsCertificates != nullptr), recordEvents_(recordEvents) {
    // One context for every connection, as a listener makes it; without
    // one, each TLS connection fails to open and the server goes on.
    if (useTls_) {
        try {
            tlsContext_ = std::make_shared<const TElTlsContext>(*tlsCertificates);
        } catch (const SBException&) {
        }
    }
    listener_.SetListenAddress("127.0.0.1");
    listener_.SetPort(port);
    // On a bind or listen failure the constructor returns with listening_ false and no accept
    // thread, so the destructor finds nothing joinable.
    if (listener_.Bind() != 0 || listener_.Listen() != 0) return;
    port_ = listener_.Port();
    listening_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
}

void TestHttpServer::AcceptLoop() {
    while (!stop_) {
        Reap(false);
        TElSocket accepted;
        // Accept waits at most 100 ms, so stop_ is rechecked at least that often; when nothing
        // arrived, the handle is negative and the loop goes round.
        listener_.Accept(kAcceptWaitMs, accepted);
        if (accepted.Handle() < 0) continue;
        auto connection = std::make_unique<Connection>(accepted.ReleaseHandle());
        connection->handler.recordEvents = recordEvents_;
        connection->handler.server.SetUseSSL(useTls_);
        connection->handler.server.SetTlsContext(tlsContext_);
        // The reference is taken before the move into the list. The thread starts only after the
        // Connection is in connections_, so Reap always finds it.
        Connection& started = *connection;
        connections_.push_back(std::move(connection));
        started.thread = std::thread([this, &started] { Serve(started); });
    }
    listener_.Close();
    // Joins every remaining thread; each one sees stop_ within one 100 ms readable wait and leaves
    // its loop.
    Reap(true);
}

void TestHttpServer::Serve(Connection& connection) {
    TElHTTPSServer& server = connection.handler.server;
    try {
        server.Open();
        while (!stop_ && connection.socket.Connected()) {
            // stop_ is tested again after the wait so no data is processed once shutdown has
            // begun.
            if (connection.socket.CanReceive(kReadableWaitMs) && !stop_) server.DataAvailable();
        }
        if (server.TlsActive()) server.Close(!connection.socket.Connected());
    } catch (const std::exception&) {
        // A failing connection ends alone.
    }
    // Reached on every path, including after an exception, so the socket is closed before the
    // results are published.
    connection.socket.Close();
    {
        std::lock_guard<std::mutex> lock(finishedMutex_);
        finishedEvents_.insert(finishedEvents_.end(), connection.handler.events.begin(),
                               connection.handler.events.end());
        ++finishedCount_;
    }
    // Set last, after the events are copied, so Reap joins and erases only a Connection whose
    // handler nobody reads any more.
    connection.finished = true;
}

// Runs on the accept thread only. With all false it joins only threads already past setting
// finished, so join returns almost at once; with all true it blocks until each thread ends.
void TestHttpServer::Reap(bool all) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || (*it)->finished) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<std::string> TestHttpServer::FinishedEvents() const {
    std::lock_guard<std::mutex> lock(finishedMutex_);
    return finishedEvents_;
}

// Polls every 10 ms. A timeoutMs of 0 or less returns false without checking, even when count is
// already reached.
bool TestHttpServer::WaitForFinished(size_t count, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(finishedMutex_);
            if (finishedCount_ >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
