#include "clients/http/detail/HttpTransfer.h"

#include <limits>
#include <new>

#include "clients/http/THttpClient.h"

namespace {

// The body buffer's first size; it grows by doubling.
constexpr size_t kInitialBodyRoom = 10240;
// responseByteCount is 32 bits wide; a longer body cannot be counted.
constexpr size_t kMaxBodySize = std::numeric_limits<uint32_t>::max() - 1;

std::u16string Latin1ToWide(std::string_view bytes) {
    std::u16string wide;
    wide.reserve(bytes.size());
    for (char byte : bytes) wide.push_back(static_cast<unsigned char>(byte));
    return wide;
}

}  // namespace

THttpTransfer::THttpTransfer(THttpClient& client, CURL* easy)
    : client(client), easy(easy), lastActivity_(std::chrono::steady_clock::now()) {
    body.reserve(kInitialBodyRoom);
}

void THttpTransfer::Attach(uint32_t& lastError) {
    using http_detail::SetOption;
    SetOption(easy, CURLOPT_HEADERFUNCTION, &THttpTransfer::OnHeader, lastError);
    SetOption(easy, CURLOPT_HEADERDATA, this, lastError);
    SetOption(easy, CURLOPT_WRITEFUNCTION, &THttpTransfer::OnBody, lastError);
    SetOption(easy, CURLOPT_WRITEDATA, this, lastError);
    SetOption(easy, CURLOPT_XFERINFOFUNCTION, &THttpTransfer::OnProgress, lastError);
    SetOption(easy, CURLOPT_XFERINFODATA, this, lastError);
    SetOption(easy, CURLOPT_NOPROGRESS, 0L, lastError);
}

void THttpTransfer::ApplyHeaders() {
    if (headersApplied) return;
    headersApplied = true;
    client.ApplyResponseHeaders(Latin1ToWide(headerBytes));
}

// libcurl hands over one whole header line per call, for every response it
// reads (interim 1xx answers and followed redirects too); the client sees
// the final one only. Lines after the body (trailers) are not kept.
size_t THttpTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<THttpTransfer*>(self);
    try {
        transfer.AppendHeaderLine(std::string_view(data, size * count));
        return size * count;
    } catch (const std::bad_alloc&) {
        transfer.allocationFailed = true;
    } catch (...) {
        transfer.callbackError = std::current_exception();
    }
    return 0;
}

void THttpTransfer::AppendHeaderLine(std::string_view line) {
    if (headersApplied) return;
    if (line.starts_with("HTTP/")) headerBytes.clear();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    headerBytes.append(line).append("\r\n");
}

size_t THttpTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
    auto& transfer = *static_cast<THttpTransfer*>(self);
    try {
        transfer.AppendBody(data, size * count);
        if (!transfer.allocationFailed) return size * count;
    } catch (const std::bad_alloc&) {
        transfer.allocationFailed = true;
    } catch (...) {
        transfer.callbackError = std::current_exception();
    }
    return 0;
}

void THttpTransfer::AppendBody(const char* data, size_t count) {
    ApplyHeaders();
    client.ReportProgress(static_cast<uint32_t>(body.size()));
    if (count > kMaxBodySize - body.size()) {
        allocationFailed = true;
        return;
    }
    if (body.size() + count > body.capacity()) {
        size_t room = body.capacity();
        while (room < body.size() + count + 1) room *= 2;
        body.reserve(room);
    }
    body.insert(body.end(), data, data + count);
}

int THttpTransfer::OnProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal,
                              curl_off_t uploaded) {
    auto& transfer = *static_cast<THttpTransfer*>(self);
    if (!transfer.Stalled(uploadTotal, uploaded, downloaded)) return 0;
    transfer.timedOut = true;
    return 1;
}

// The send time-out bounds a pause while the body goes out, the receive
// time-out one while the answer is awaited or comes in. The clock runs
// from the moment the connection is ready (the connection phase has its
// own time-out) and restarts with every byte that moves.
bool THttpTransfer::Stalled(curl_off_t uploadTotal, curl_off_t uploaded, curl_off_t downloaded) {
    const auto now = std::chrono::steady_clock::now();
    curl_off_t readyAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &readyAfter);
    if (readyAfter == 0 || uploaded != lastUploaded_ || downloaded != lastDownloaded_) {
        lastUploaded_ = uploaded;
        lastDownloaded_ = downloaded;
        lastActivity_ = now;
        return false;
    }
    const bool sending = uploadTotal > 0 && uploaded < uploadTotal;
    const int32_t limit = sending ? client.sendTimeout : client.receiveTimeout;
    return limit > 0 && now - lastActivity_ > std::chrono::milliseconds(limit);
}
