/*
 * Adapts TElHTTPSServer's function-and-context callbacks to a TestServerConnection: each callback
 * gets the object back from its void* context. Each callback then forwards bytes to the Transport
 * functions or records an event. OnRequestHeaders stores the request and a fresh response, and
 * either answers at once or waits for OnRequestBody pieces and OnRequestComplete. Answer writes
 * the status, headers and an optional body, then finishes the response. WebSocket text is echoed
 * through the TElWebSocketServer handed to OnWebSocketUpgrade.
 */
#include "TestServerConnection.h"

#include "kit/SBException.h"
#include "kit/http/TElWebSocketServer.h"

namespace {

TestServerConnection* Self(void* context) { return static_cast<TestServerConnection*>(context); }

}  // namespace

// Every handler is registered with this as its context, which is why the object cannot be copied.
TestServerConnection::TestServerConnection(Transport transport) : transport_(std::move(transport)) {
    server.OnSend = {&OnSend, this};
    server.OnReceive = {&OnReceive, this};
    server.OnOpenConnection = {&OnOpenConnection, this};
    server.OnCloseConnection = {&OnCloseConnection, this};
    server.OnRequestHeaders = {&OnRequestHeaders, this};
    server.OnRequestBody = {&OnRequestBody, this};
    server.OnRequestComplete = {&OnRequestComplete, this};
    server.OnSslError = {&OnSslError, this};
    server.OnWebSocketOpen = {&OnWebSocketOpen, this};
    server.OnWebSocketUpgrade = {&OnWebSocketUpgrade, this};
}

void TestServerConnection::Record(std::string event) {
    if (recordEvents) events.push_back(std::move(event));
}

void TestServerConnection::Answer() {
    std::string reply;
    const std::string& url = request_->URL();
    // A position of 0 makes rfind a prefix test, so "/echoes" matches too. Example: method code 1,
    // an empty custom method, url "/echo" and body "hi" give "1  /echo\nhi".
    if (url.rfind("/echo", 0) == 0) {
        reply = std::to_string(request_->Method()) + " " + request_->CustomMethod() + " " + url +
                "\n" +
                std::string(reinterpret_cast<const char*>(body_.Memory()),
                            static_cast<size_t>(body_.Size()));
    }
    response_->SetStatusCode(200);
    response_->SetKeepAlive(request_->KeepAlive());
    // The length is set before the headers go out, so a non-echo request gets length 0 and no body
    // write.
    response_->SetContentLength(static_cast<int64_t>(reply.size()));
    server.SendResponseHeaders(request_, response_.get());
    if (!reply.empty()) {
        TMemoryStream stream;
        stream.Write(reply.data(), static_cast<int64_t>(reply.size()));
        stream.SetPosition(0);
        server.SendResponseBody(stream);
    }
    server.FinishResponse();
    // Without keep-alive, the protocol object and then the transport are closed right after the
    // answer.
    if (!request_->KeepAlive()) {
        server.Close(false);
        transport_.close();
    }
}

void TestServerConnection::OnSend(void* context, const uint8_t* data, int32_t count) {
    Self(context)->transport_.send(data, count);
}

void TestServerConnection::OnReceive(void* context, uint8_t* buffer, int32_t capacity,
                                     int32_t& received) {
    received = Self(context)->transport_.receive(buffer, capacity);
}

void TestServerConnection::OnOpenConnection(void* context) { Self(context)->Record("open"); }

void TestServerConnection::OnCloseConnection(void* context, uint8_t reason) {
    Self(context)->Record("close " + std::to_string(reason));
    // Closing the transport ends the socket loop that drives this connection.
    Self(context)->transport_.close();
}

void TestServerConnection::OnRequestHeaders(void* context, TElHTTPServerRequestParams* request,
                                            bool& accept) {
    auto* self = Self(context);
    self->Record("headers " + std::to_string(request->Method()) + " " + request->URL() +
                 (request->BodyTooLarge()
                      ? " body-too-large " + std::to_string(request->ContentLength())
                      : ""));
    // A refused request still records its headers event but keeps no request or response.
    if (self->refuseRequests) {
        accept = false;
        return;
    }
    self->request_ = request;
    self->response_ = std::make_unique<TElHTTPServerResponseParams>();
    self->body_.Clear();
    // A request already marked BodyTooLarge skips this check. A negative length casts to a huge
    // value, so it is refused whenever bodyShare is below UINT64_MAX.
    if (!request->BodyTooLarge() &&
        static_cast<uint64_t>(request->ContentLength()) > self->bodyShare) {
        self->server.RefuseBody();
        return;
    }
    // A request with no body and no upgrade is answered here, inside the headers callback.
    if (!request->HasBody() && !request->WebSocketUpgrade()) self->Answer();
    accept = true;
}

void TestServerConnection::OnRequestBody(void* context, const uint8_t* data, int32_t count) {
    auto* self = Self(context);
    // Checked before writing, so the stored body never exceeds bodyShare: with bodyShare 10 and 8
    // bytes held, a 3-byte piece is refused and not recorded.
    if (static_cast<uint64_t>(self->body_.Size() + count) > self->bodyShare) {
        self->server.RefuseBody();
        return;
    }
    self->Record("body " +
                 std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count)));
    self->body_.Write(data, count);
}

void TestServerConnection::OnRequestComplete(void* context) {
    Self(context)->Record("complete");
    Self(context)->Answer();
}

void TestServerConnection::OnSslError(void* context, int error, bool fatal, bool remote) {
    Self(context)->Record("ssl " + std::to_string(error) + (fatal ? " fatal" : " warning") +
                          (remote ? " remote" : " local"));
}

void TestServerConnection::OnWebSocketUpgrade(void* context, TElWebSocketServer* ws) {
    Self(context)->Record("ws-upgrade");
    Self(context)->webSocket_ = ws;
}

void TestServerConnection::OnWebSocketOpen(void* context, TElWebSocketServer* ws) {
    Self(context)->Record("ws-open");
    // The text handler gets the same context, so it reaches this object as well.
    ws->OnTextMessage = {&OnWebSocketText, context};
}

void TestServerConnection::OnWebSocketText(void* context, const char* text, size_t length) {
    auto* self = Self(context);
    const std::string message(text, length);
    self->Record("text " + message);
    // No reply is sent unless OnWebSocketUpgrade stored a WebSocket server.
    if (self->webSocket_) self->webSocket_->SendText("Response: " + message);
}
