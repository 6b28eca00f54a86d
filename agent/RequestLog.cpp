#include <array>
#include <string_view>

#include "ServerState.h"

namespace {

constexpr std::string_view kBanner = "===================OnRequest===================\n";

constexpr std::array<std::string_view, 8> kMethodNames = {"GET",    "POST",  "HEAD", "OPTIONS",
                                                          "DELETE", "TRACE", "PUT",  "CONNECT"};

std::string MethodName(const TElHTTPServerRequestParams& request) {
    const int method = request.Method();
    if (method >= 0 && method < static_cast<int>(kMethodNames.size())) {
        return std::string(kMethodNames[method]);
    }
    if (method == hmCustom) return request.CustomMethod();
    return {};
}

}  // namespace

std::string RequestLogEntry(const TElHTTPServerRequestParams& request) {
    std::string entry(kBanner);
    entry += "Method: " + MethodName(request) + " | URL: " + request.URL() + "\n\n";
    return entry;
}

// Entries that wait, under requestLogLock, for the thread that is writing.
// Only the copy into this buffer happens under the lock: a write to the file
// takes long enough that under load most requests would sleep on the lock.
std::string pendingEntries;
bool entriesBeingWritten = false;

void OnRequest(TElHTTPServerRequestParams* request) {
    if (!request || !Server.requestLog || !Server.requestLogLock) return;
    try {
        std::string batch = RequestLogEntry(*request);
        {
            TElSharedResourceLock lock(*Server.requestLogLock);
            if (entriesBeingWritten) {
                pendingEntries += batch;
                return;
            }
            entriesBeingWritten = true;
        }
        // One thread writes at a time, so the entries reach the file in the
        // order they came; it goes on until nothing waits. The log is opened
        // for appending: each batch goes to its end in one write.
        for (;;) {
            try {
                Server.requestLog->Write(batch.data(), static_cast<int64_t>(batch.size()));
            } catch (...) {
                // A lost entry must not stop the request.
            }
            batch.clear();
            TElSharedResourceLock lock(*Server.requestLogLock);
            batch.swap(pendingEntries);
            if (batch.empty()) {
                entriesBeingWritten = false;
                return;
            }
        }
    } catch (...) {
    }
}
