#include "Dispatch.h"
#include "HTTPSServer.h"
#include "MemoryGiveBack.h"

namespace {

constexpr char kAllowAnyOrigin[] = "Access-Control-Allow-Origin: *";
// The message about a received body carries at most this much of it.
constexpr size_t kLoggedBodyBytes = 4096;

std::string BodyMessage(std::string_view body) {
    std::string message = "POST data received: ";
    message += body.substr(0, kLoggedBodyBytes);
    if (body.size() > kLoggedBodyBytes) {
        message += "... (" + std::to_string(body.size()) + " bytes)";
    }
    return message + "\n";
}

}  // namespace

// The agent is stopping: the request gets no answer and the connection ends.
void THTTPSServerThread::DropRequest() {
    try {
        server->Close(false);
        socket->Close();
    } catch (...) {
    }
}

// Holds `size` bytes of body in all within the budget.
bool THTTPSServerThread::HoldBody(uint64_t size) {
    if (bodyShare_.Cover(size)) return true;
    Log("Request body over the budget");
    return false;
}

// The body and what it holds of the budget are let go at the end of each
// request, so that a kept-alive connection holds nothing between requests.
void THTTPSServerThread::ReleaseBody() {
    body->Clear();
    bodyShare_.Release();
}

// Runs the whole request that has arrived; the connection counts as busy
// until its answer has been handed to the system, and as idle from then on.
// Memory that the request made the process take is given back after the
// answer has left, so that the client does not wait for it.
void THTTPSServerThread::DispatchRequest() {
    phase = TConnectionPhase::kBusy;
    const TMemoryGiveBack giveBack;
    response->SetStandardHeaders(responseSetting);
    const bool keepAlive = request->KeepAlive();
    response->SetKeepAlive(keepAlive);

    std::string reply;
    const int method = request->Method();
    if (method != hmGet && method != hmPost) {
        response->SetStatusCode(kStatusBadRequest);
        response->SetContentLength(0);
    } else {
        int status = kStatusNotFound;
        try {
            const std::string_view bodyBytes(reinterpret_cast<const char*>(body->Memory()),
                                             static_cast<size_t>(body->Size()));
            Log(BodyMessage(bodyBytes));
            const TRequestParams params = ParseRequestParams(bodyBytes);
            body->Clear();  // the parameters hold all the handler reads of it
            status = RunEndpoint(EndpointTable(), request->URL(), params, reply);
        } catch (...) {
            reply.clear();
        }
        if (status == kStatusNoAnswer) {
            ReleaseBody();
            phase = TConnectionPhase::kWaiting;
            DropRequest();
            return;
        }
        response->SetStatusCode(status);
        response->SetContentLength(static_cast<int64_t>(reply.size()));
        if (status == kStatusOk && request->Method() == hmPost) {
            response->AddHeaderLine(kAllowAnyOrigin);
        }
    }
    ReleaseBody();

    // A failure while sending ends the dispatch: nothing more goes out and
    // the connection ends when its socket is found closed.
    try {
        server->SendResponseHeaders(request, response.get());
        if (!reply.empty()) {
            TMemoryStream replyStream;
            replyStream.Write(reply.data(), static_cast<int64_t>(reply.size()));
            replyStream.SetPosition(0);
            server->SendResponseBody(replyStream);
        }
        server->FinishResponse();
        if (!keepAlive) {
            server->Close(false);
            socket->Close();
        }
    } catch (...) {
    }
    MarkServed();
    giveBack.AfterWork();
}
