#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TElMemoryCertStorage;
class TStream;
class TElHTTPServerRequestParams;
class TElHTTPServerResponseParams;
class TElWebSocketServer;

// An event handler is a plain function and a context pointer that it gets
// first; a null context makes the handler do nothing, by the caller's rule.
template <class... Args>
struct TElEvent {
    void (*handler)(void* context, Args...) = nullptr;
    void* context = nullptr;
    void operator()(Args... args) const {
        if (handler) handler(context, args...);
    }
};

// One server-side HTTP/1.1 connection, with optional TLS and WebSocket
// upgrade. It owns no socket: bytes come in through OnReceive and leave
// through OnSend, and every event fires on the thread that calls Open or
// DataAvailable.
class TElHTTPSServer {
public:
    TElHTTPSServer();
    ~TElHTTPSServer();
    TElHTTPSServer(const TElHTTPSServer&) = delete;
    TElHTTPSServer& operator=(const TElHTTPSServer&) = delete;

    // Events, in the order a connection registers them.
    TElEvent<const uint8_t* /*data*/, int32_t /*count*/> OnSend;
    TElEvent<uint8_t* /*buffer*/, int32_t /*capacity*/, int32_t& /*received*/> OnReceive;
    TElEvent<> OnOpenConnection;
    TElEvent<uint8_t /*reason*/> OnCloseConnection;
    TElEvent<TElHTTPServerRequestParams* /*request*/, bool& /*accept*/> OnRequestHeaders;
    TElEvent<const uint8_t* /*data*/, int32_t /*count*/> OnRequestBody;
    TElEvent<> OnRequestComplete;
    TElEvent<int /*error*/, bool /*fatal*/, bool /*remote*/> OnSslError;
    TElEvent<TElWebSocketServer*> OnWebSocketOpen;
    TElEvent<TElWebSocketServer*> OnWebSocketUpgrade;

    void SetUseSSL(bool on);
    bool UseSSL() const;
    // Not owned; holds the server certificate with its private key.
    void SetCertStorage(TElMemoryCertStorage* storage);

    void Open();           // opens the session, before any data
    void DataAvailable();  // pulls bytes through OnReceive and processes them
    bool Active() const;   // the session is open
    bool TlsActive() const;  // a TLS session is established
    void Close(bool silent);

    void SendResponseHeaders(TElHTTPServerRequestParams* request,
                             TElHTTPServerResponseParams* response);
    void SendResponseBody(TStream& body);
    void FinishResponse();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
