#include <poll.h>

#include <algorithm>
#include <chrono>

#include "HTTPSServer.h"
#include "kit/SBException.h"
#include "kit/net/TElURLParser.h"
#include "win/system/StopNotice.h"

namespace {

constexpr int kReadableWaitMs = 500;
// How often a send that waits for the peer looks at the stop flag.
constexpr auto kStopLook = std::chrono::milliseconds(100);

THTTPSServerThread* Self(void* context) { return static_cast<THTTPSServerThread*>(context); }

}  // namespace

bool AwaitReadableUnlessStopping(int fd, int timeoutMs) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {win::StopNoticeDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, win::StopWaitLimit(timeoutMs));
    return ready > 0 && waits[0].revents != 0;
}

THTTPSServerThread::THTTPSServerThread(THTTPSServerListeningThread* owner,
                                       std::unique_ptr<TElSocket> accepted)
    : listener(owner),
      socket(std::move(accepted)),
      server(std::make_unique<TElHTTPSServer>()),
      body(std::make_unique<TMemoryStream>()) {
    // The connection is open, and counts as served, from its admission on:
    // until its thread runs it, the listener must not take it for the
    // connection that has waited longest.
    openedAt_ = TConnectionClock::now();
    MarkServed();
    RegisterEvents();
}

THTTPSServerThread::~THTTPSServerThread() {
    try {
        if (server->Active()) server->Close(false);
    } catch (...) {
    }
    UnregisterEvents();
    server.reset();
    socket.reset();
    body.reset();
    request = nullptr;
    response.reset();
    webSocket = nullptr;
    onLog = nullptr;
    onRequest = nullptr;
}

void THTTPSServerThread::RegisterEvents() {
    server->OnSend = {&OnSend, this};
    server->OnReceive = {&OnReceive, this};
    server->OnOpenConnection = {&OnOpenConnection, this};
    server->OnCloseConnection = {&OnCloseConnection, this};
    server->OnRequestHeaders = {&OnRequestHeaders, this};
    server->OnRequestBody = {&OnRequestBody, this};
    server->OnRequestComplete = {&OnRequestComplete, this};
    server->OnSslError = {&OnSslError, this};
    server->OnWebSocketOpen = {&OnWebSocketOpen, this};
    server->OnWebSocketUpgrade = {&OnWebSocketUpgrade, this};
}

void THTTPSServerThread::UnregisterEvents() {
    server->OnSend = {};
    server->OnReceive = {};
    server->OnOpenConnection = {};
    server->OnCloseConnection = {};
    server->OnRequestHeaders = {};
    server->OnRequestBody = {};
    server->OnRequestComplete = {};
    server->OnSslError = {};
    server->OnWebSocketOpen = {};
    server->OnWebSocketUpgrade = {};
}

void THTTPSServerThread::Start(TConnectionThreadPool& threads) {
    threads.Run([this] { Run(); });
}

void THTTPSServerThread::Log(const std::string& message) {
    if (onLog && !message.empty()) onLog(message);
}

void THTTPSServerThread::Run() {
    try {
        server->SetMaxBodySize(limits.maxBodySize);
        server->Open();
        RunLoop();
    } catch (...) {
        // A failure of the protocol object ends this connection only.
    }
    try {
        if (server->TlsActive()) server->Close(!socket->Connected());
        if (socket->Connected()) socket->Close();
    } catch (...) {
    }
    ReleaseBody();
    finished = true;
}

bool THTTPSServerThread::Stopping() const { return stop || win::StopRequested(); }

// Every connection ends at once on the stop notice, so that a stop with
// many open connections takes no longer than with one.
void THTTPSServerThread::RunLoop() {
    while (!Stopping() && socket->Connected()) {
        if (AwaitReadableUnlessStopping(socket->Handle(), kReadableWaitMs) && !Stopping()) {
            server->DataAvailable();
        }
        const auto now = TConnectionClock::now();
        NoteArrival(now);
        if (PastDeadline(now)) {
            // What may still wait for the peer is dropped with the connection.
            Log("Connection timed out");
            socket->Abort();
        }
    }
}

std::string THTTPSServerThread::RequestPathFromUrl(const std::string& url) {
    if (!url.empty() && url[0] == '/') return url;
    return TElURLParser::PathOf(url);
}

void THTTPSServerThread::OnSend(void* context, const uint8_t* data, int32_t count) {
    if (!context) return;
    try {
        Self(context)->Send(data, count);
    } catch (const SBException&) {
    }
}

// A peer that stops reading holds neither the connection nor the shutdown:
// when the system has taken no byte for the stall limit, or at a stop, the
// rest of the output is dropped, also what already waits in the system.
void THTTPSServerThread::Send(const uint8_t* data, int32_t count) {
    auto giveUpAt = TConnectionClock::now() + limits.sendStallTime;
    while (count > 0 && socket->Connected()) {
        int32_t sent = 0;
        const int error = socket->Send(data, count, sent);
        if (error == WSAEWOULDBLOCK) {
            const auto left = giveUpAt - TConnectionClock::now();
            if (Stopping() || left <= TConnectionClock::duration::zero()) {
                socket->Abort();
                return;
            }
            const auto wait =
                std::min(std::chrono::ceil<std::chrono::milliseconds>(left), kStopLook);
            socket->CanSend(static_cast<int>(wait.count()));
            continue;
        }
        if (error != 0) return;
        data += sent;
        count -= sent;
        giveUpAt = TConnectionClock::now() + limits.sendStallTime;
    }
}

void THTTPSServerThread::OnReceive(void* context, uint8_t* buffer, int32_t capacity,
                                   int32_t& received) {
    received = 0;
    if (!context) return;
    auto* self = Self(context);
    // From the first byte on, the port does not close it to make room while
    // another waits between requests. Marked before the read: the listener
    // asks for unread bytes before it reads the phase, so bytes taken
    // between its two looks have left their mark.
    if (self->phase == TConnectionPhase::kWaiting) self->phase = TConnectionPhase::kArriving;
    try {
        if (self->socket && self->socket->Receive(buffer, capacity, received) != 0) received = 0;
    } catch (const SBException&) {
        received = 0;
    }
    if (received == 0 && self->socket) self->socket->Close();
}

void THTTPSServerThread::OnOpenConnection(void* context) {
    if (context) Self(context)->Log("Connection opened");
}

void THTTPSServerThread::OnCloseConnection(void* context, uint8_t reason) {
    if (!context) return;
    auto* self = Self(context);
    try {
        if (self->socket->Connected()) self->socket->Close();
        self->Log("Connection closed: " + std::to_string(reason));
    } catch (const SBException&) {
    }
}

void THTTPSServerThread::OnRequestHeaders(void* context, TElHTTPServerRequestParams* params,
                                          bool& accept) {
    if (!context) return;
    auto* self = Self(context);
    // No answer could reach the peer: the request is not run.
    if (!self->socket->Connected()) {
        accept = false;
        return;
    }
    // The protocol object answers a WebSocket upgrade and a body above the
    // limit (logged all the same); no endpoint sees them.
    const bool answeredByKit = params->WebSocketUpgrade() || params->BodyTooLarge();
    const bool whole = !params->HasBody() && !answeredByKit;
    // From here on the request only waits for its turn (the log, the
    // handler lock): the port must not close it to make room.
    if (whole) self->phase = TConnectionPhase::kBusy;
    try {
        self->request = params;
        self->response = std::make_unique<TElHTTPServerResponseParams>();
        params->SetURL(RequestPathFromUrl(params->URL()));
        self->ReleaseBody();
        self->bodyExpected = true;
        if (self->onRequest) self->onRequest(params);
        // The body takes its share of the budget as it arrives (below): an
        // announced length alone holds nothing.
        if (whole) self->DispatchRequest();
        accept = true;
    } catch (const SBException&) {
        accept = false;
    }
}

void THTTPSServerThread::OnRequestBody(void* context, const uint8_t* data, int32_t count) {
    if (!context) return;
    auto* self = Self(context);
    try {
        if (!self->bodyExpected) return;
        // The body holds its share as it arrives, whether chunked or not.
        if (!self->HoldBody(static_cast<uint64_t>(self->body->Size()) +
                            static_cast<uint64_t>(count))) {
            self->server->RefuseBody();
            return;
        }
        self->body->Write(data, count);
    } catch (const SBException&) {
    }
}

void THTTPSServerThread::OnRequestComplete(void* context) {
    if (context) Self(context)->DispatchRequest();
}

void THTTPSServerThread::OnSslError(void* context, int error, bool fatal, bool remote) {
    if (!context) return;
    Self(context)->Log("SSL error: " + std::to_string(error) + ", fatal: " +
                       (fatal ? "true" : "false") + ", remote: " + (remote ? "true" : "false"));
}

void THTTPSServerThread::OnWebSocketUpgrade(void* context, TElWebSocketServer* ws) {
    if (context) Self(context)->webSocket = ws;
}

void THTTPSServerThread::OnWebSocketOpen(void* context, TElWebSocketServer* ws) {
    if (context && ws) ws->OnTextMessage = {&OnWebSocketText, context};
}

void THTTPSServerThread::OnWebSocketText(void* context, const char* text, size_t length) {
    if (!context) return;
    auto* self = Self(context);
    std::string message(text, length);
    self->phase = TConnectionPhase::kBusy;
    self->Log("WebSocket text received = " + message);
    try {
        if (self->webSocket) self->webSocket->SendText("Response: " + message);
    } catch (const SBException&) {
    }
    self->MarkServed();
}
