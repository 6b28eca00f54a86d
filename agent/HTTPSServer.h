#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/http/TElHTTPSServer.h"
#include "kit/http/TElHTTPServerRequestParams.h"
#include "kit/http/TElHTTPServerResponseParams.h"
#include "kit/http/TElWebSocketServer.h"
#include "kit/net/TElSharedResource.h"
#include "kit/net/TElSocket.h"
#include "kit/net/TStream.h"

class TElMemoryCertStorage;
class THTTPSServerListeningThread;

using TLogCallback = void (*)(std::string message);
using TRequestCallback = void (*)(TElHTTPServerRequestParams* request);

// Serves one admitted connection on a thread of its own: feeds the protocol
// object what arrives, sends what it produces, and dispatches each request.
class THTTPSServerThread {
public:
    THTTPSServerThread(THTTPSServerListeningThread* listener, std::unique_ptr<TElSocket> socket);
    ~THTTPSServerThread();
    THTTPSServerThread(const THTTPSServerThread&) = delete;
    THTTPSServerThread& operator=(const THTTPSServerThread&) = delete;

    void Start();
    void Log(const std::string& message);
    void DispatchRequest();
    static std::string RequestPathFromUrl(const std::string& url);

    std::thread thread;
    std::atomic<bool> stop{false};      // written by the listener's owner, read here
    std::atomic<bool> finished{false};  // written here, read by the listener thread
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
    void Log(const std::string& message);

    std::thread thread;
    std::atomic<bool> stop{false};      // set by the owner or the stop signal; read by Run
    std::atomic<bool> finished{false};  // set by Run; read by the owner
    TElSharedResource connectionsLock;
    std::vector<std::unique_ptr<THTTPSServerThread>> connections;
    TElSocket listenSocket;
    TElMemoryCertStorage* certificates = nullptr;
    bool useTls = false;
    bool responseSetting = false;
    TLogCallback onLog = nullptr;
    TRequestCallback onRequest = nullptr;

private:
    void Run();
    void ReapFinished();
    void Admit(std::unique_ptr<TElSocket> accepted);
    bool IsAdmitted(const TElSocket& accepted) const;
};
