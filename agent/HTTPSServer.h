#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BodyBudget.h"
#include "ConnectionLimits.h"
#include "ConnectionThreadPool.h"
#include "kit/http/TElHTTPSServer.h"
#include "kit/http/TElHTTPServerRequestParams.h"
#include "kit/http/TElHTTPServerResponseParams.h"
#include "kit/http/TElWebSocketServer.h"
#include "kit/net/TElSharedResource.h"
#include "kit/net/TElSocket.h"
#include "kit/net/TStream.h"

class TElMemoryCertStorage;
class TElTlsContext;
class THTTPSServerListeningThread;

using TLogCallback = void (*)(std::string message);
using TRequestCallback = void (*)(TElHTTPServerRequestParams* request);
using TConnectionClock = std::chrono::steady_clock;

// Where a connection stands, for the listener that makes room on a full port.
enum class TConnectionPhase : uint8_t {
    kWaiting,   // between requests: nothing of the next one has arrived
    kArriving,  // a TLS handshake, a request or a WebSocket message has begun
    kBusy,      // a whole request waits for its handler or is in it, or its answer leaves
};

// Waits up to `timeoutMs` until `fd` is readable (or has failed) or the
// process's stop notice comes; true when `fd` is readable.
bool AwaitReadableUnlessStopping(int fd, int timeoutMs);

// Where a connection stands as the listener sees it on a full port: a
// connection that waits between requests but has bytes its thread has not
// read yet (a pipelined request, or one that has just come) is arriving.
// `unreadBytes` is asked before `phase` is read, since the connection's
// thread marks it arriving before it reads: bytes that the thread takes
// between the two looks have left their mark by the second.
template <class UnreadBytes>
TConnectionPhase ObservedPhase(const std::atomic<TConnectionPhase>& phase,
                               UnreadBytes unreadBytes) {
    const bool unread = unreadBytes();
    const TConnectionPhase seen = phase.load();
    return seen == TConnectionPhase::kWaiting && unread ? TConnectionPhase::kArriving : seen;
}

// Serves one admitted connection on a thread of its own: feeds the protocol
// object what arrives, sends what it produces, and dispatches each request.
class THTTPSServerThread {
public:
    THTTPSServerThread(THTTPSServerListeningThread* listener, std::unique_ptr<TElSocket> socket);
    ~THTTPSServerThread();
    THTTPSServerThread(const THTTPSServerThread&) = delete;
    THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

    // Runs the connection on a thread of the pool, its own until it ends.
    void Start(TConnectionThreadPool& threads);
    void Log(const std::string& message);
    void DispatchRequest();
    static std::string RequestPathFromUrl(const std::string& url);

    // When the connection was last served: its start, or the moment its last
    // answer or WebSocket reply had been handed to the system. Read by the
    // listener thread.
    TConnectionClock::time_point IdleSince() const;
    // Ends the connection from the listener thread when the port is full.
    void Evict();

    std::atomic<bool> stop{false};  // written by the listener's owner, read here
    // The owner's stop flag or the process's stop notice.
    bool Stopping() const;
    // Written here as the connection's last act, read by the listener thread.
    std::atomic<bool> finished{false};
    // Written here, read by the listener thread.
    std::atomic<TConnectionPhase> phase{TConnectionPhase::kWaiting};
    bool evicted = false;      // the listener thread's own
    TConnectionLimits limits;  // copied from the listener
    TElWebSocketServer* webSocket = nullptr;
    THTTPSServerListeningThread* listener;
    std::unique_ptr<TElSocket> socket;
    std::unique_ptr<TElHTTPSServer> server;
    TElHTTPServerRequestParams* request = nullptr;  // owned by `server`
    std::unique_ptr<TElHTTPServerResponseParams> response;
    bool responseSetting = false;
    bool bodyExpected = false;
    std::unique_ptr<TMemoryStream> body;
    TLogCallback onLog = nullptr;
    TRequestCallback onRequest = nullptr;

private:
    void Run();
    void RunLoop();
    void NoteArrival(TConnectionClock::time_point now);
    bool PastDeadline(TConnectionClock::time_point now);
    void MarkServed();
    void DropRequest();
    void Send(const uint8_t* data, int32_t count);
    bool HoldBody(uint64_t size);
    void ReleaseBody();

    TConnectionClock::time_point openedAt_;
    // What the current request's body (and, once parsed, its parameters)
    // holds of the process's budget for bodies.
    TBodyShare bodyShare_{RequestBodyBudget()};
    std::atomic<TConnectionClock::rep> idleSince_{0};
    std::optional<TConnectionClock::time_point> requestSince_;  // a request has begun

    static void OnSend(void* context, const uint8_t* data, int32_t count);
    static void OnReceive(void* context, uint8_t* buffer, int32_t capacity, int32_t& received);
    static void OnOpenConnection(void* context);
    static void OnCloseConnection(void* context, uint8_t reason);
    static void OnRequestHeaders(void* context, TElHTTPServerRequestParams* request, bool& accept);
    static void OnRequestBody(void* context, const uint8_t* data, int32_t count);
    static void OnRequestComplete(void* context);
    static void OnSslError(void* context, int error, bool fatal, bool remote);
    static void OnWebSocketOpen(void* context, TElWebSocketServer* ws);
    static void OnWebSocketUpgrade(void* context, TElWebSocketServer* ws);
    static void OnWebSocketText(void* context, const char* text, size_t length);

    void RegisterEvents();
    void UnregisterEvents();
};

// Owns one listening port: accepts, admits only local connections of this
// user, runs each on its own THTTPSServerThread and reaps finished ones.
class THTTPSServerListeningThread {
public:
    explicit THTTPSServerListeningThread(int32_t port);
    ~THTTPSServerListeningThread();
    THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
    THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

    void Start();
    void Stop();
    // The owner's stop flag or the process's stop notice.
    bool Stopping() const;
    // Sets the stop flag of every connection, so that they wind down
    // together before the destructor waits for them.
    void StopConnections();
    void Log(const std::string& message);

    std::thread thread;
    std::atomic<bool> stop{false};      // set by the owner or the stop signal; read by Run
    std::atomic<bool> finished{false};  // set by Run; read by the owner
    TElSharedResource connectionsLock;
    std::vector<std::unique_ptr<THTTPSServerThread>> connections;
    TElSocket listenSocket;
    // Read once, by Start: the port's TLS context is made from them then.
    // The agent fills them before it starts the port and never changes them.
    TElMemoryCertStorage* certificates = nullptr;
    bool useTls = false;
    bool responseSetting = false;
    TLogCallback onLog = nullptr;
    TRequestCallback onRequest = nullptr;
    TConnectionLimits limits;  // copied into every connection
    TConnectionThreadPool connectionThreads;

private:
    void Run();
    void ReapFinished();
    void Admit(std::unique_ptr<TElSocket> accepted);
    bool MakeRoom();
    bool EvictLongestIdle();
    bool FromThisUser(const TElSocket& accepted) const;
    void FreeFiles();
    void MakeTlsContext();

    // Made from `certificates` by Start, shared by every connection.
    std::shared_ptr<const TElTlsContext> tlsContext_;
};
