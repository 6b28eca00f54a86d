#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/http/TElHTTPSServer.h"
#include "kit/http/TElHTTPServerRequestParams.h"
#include "kit/http/TElHTTPServerResponseParams.h"
#include "kit/net/TStream.h"

// One server connection wired the way the agent's connection thread wires
// it: request headers, body pieces and completion are gathered and each
// request is answered once; WebSocket text is echoed with "Response: ".
// The bytes travel through the two transport functions.
//
// Answers: a path that starts with "/echo" gets "<method code> <custom
// method> <url>\n<body>" back; any other path an empty 200. The answer
// keeps the connection open exactly when the request asked for it.
//
// Not named TestConnection: that is the test client (support/
// HttpTestClient.h), and a program that links both would get one class's
// destructor for the other.
class TestServerConnection {
public:
    struct Transport {
        std::function<void(const uint8_t*, int32_t)> send;
        std::function<int32_t(uint8_t*, int32_t)> receive;  // 0: the peer is gone
        std::function<void()> close;                        // ends the transport
    };

    explicit TestServerConnection(Transport transport);
    TestServerConnection(const TestServerConnection&) = delete;
    TestServerConnection& operator=(const TestServerConnection&) = delete;

    TElHTTPSServer server;
    // What happened, in order: "open", "headers <code> <url>", "body <bytes>",
    // "complete", "close <reason>", "ssl <error> <fatal> <remote>",
    // "ws-upgrade", "ws-open", "text <text>".
    std::vector<std::string> events;
    bool recordEvents = true;
    bool refuseRequests = false;  // OnRequestHeaders answers accept = false
    // A body announced or grown past this many bytes is refused (RefuseBody),
    // as an owner with a budget for bodies refuses it.
    uint64_t bodyShare = UINT64_MAX;

private:
    void Record(std::string event);
    void Answer();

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

    Transport transport_;
    TElHTTPServerRequestParams* request_ = nullptr;
    std::unique_ptr<TElHTTPServerResponseParams> response_;
    TMemoryStream body_;
    TElWebSocketServer* webSocket_ = nullptr;
};
