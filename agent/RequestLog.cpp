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

void OnRequest(TElHTTPServerRequestParams* request) {
    if (!request || !Server.requestLog || !Server.requestLogLock) return;
    try {
        const std::string entry = RequestLogEntry(*request);
        TElSharedResourceLock lock(*Server.requestLogLock);
        try {
            // The log is opened for appending: the entry goes to its end in
            // one write, without a look at its size or a move.
            Server.requestLog->Write(entry.data(), static_cast<int64_t>(entry.size()));
        } catch (...) {
            // A lost entry must not stop the request.
        }
    } catch (...) {
    }
}
