#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestServerConnection.h"
#include "kit/net/TElSocket.h"

class TElMemoryCertStorage;
class TElTlsContext;

// A small server on 127.0.0.1 that runs each accepted connection on a
// thread of its own the way the agent's connection thread does: wait until
// the socket is readable, let the protocol object process what came, and
// answer through TestServerConnection. TLS when a certificate storage is
// given: the server makes one context of it for all its connections.
class TestHttpServer {
public:
    // Port 0 takes an ephemeral port; Port() tells which.
    explicit TestHttpServer(TElMemoryCertStorage* tlsCertificates = nullptr, int port = 0,
                            bool recordEvents = true);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool Listening() const { return listening_; }
    int Port() const { return port_; }
    // The events of every connection that has ended, in the order they ended.
    std::vector<std::string> FinishedEvents() const;
    // Waits up to timeoutMs until `count` connections have ended.
    bool WaitForFinished(size_t count, int timeoutMs) const;

private:
    struct Connection;
    void AcceptLoop();
    void Serve(Connection& connection);
    void Reap(bool all);

    bool useTls_;
    std::shared_ptr<const TElTlsContext> tlsContext_;
    bool recordEvents_;
    TElSocket listener_;
    int port_ = 0;
    bool listening_ = false;
    std::atomic<bool> stop_{false};  // written by the destructor, read by every thread
    std::thread acceptThread_;
    std::list<std::unique_ptr<Connection>> connections_;  // the accept thread's own
    mutable std::mutex finishedMutex_;
    std::vector<std::string> finishedEvents_;  // guarded by finishedMutex_
    size_t finishedCount_ = 0;                 // guarded by finishedMutex_
};
