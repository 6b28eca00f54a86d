#include <algorithm>
#include <array>
#include <string_view>

#include "ServerState.h"

namespace {

constexpr std::array<std::string_view, 8> kMethodNames = {"GET",    "POST",  "HEAD", "OPTIONS",
                                                          "DELETE", "TRACE", "PUT",  "CONNECT"};

// A field that the request brings, cut to kLoggedFieldLimit bytes with a
// mark that gives its whole length, so that no request makes a large entry.
std::string Logged(std::string_view field) {
    if (field.size() <= kLoggedFieldLimit) return std::string(field);
    std::string cut(field.substr(0, kLoggedFieldLimit));
    cut += "[cut: " + std::to_string(field.size()) + " bytes]";
    return cut;
}

std::string MethodName(const TElHTTPServerRequestParams& request) {
    const int method = request.Method();
    if (method >= 0 && method < static_cast<int>(kMethodNames.size())) {
        return std::string(kMethodNames[method]);
    }
    if (method == hmCustom) return Logged(request.CustomMethod());
    return {};
}

void WriteToLog(std::string_view text) {
    Server.requestLog->Write(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace

std::string RequestLogEntry(const TElHTTPServerRequestParams& request) {
    std::string entry(kRequestLogBanner);
    entry += "Method: " + MethodName(request) + " | URL: " + Logged(request.URL()) + "\n\n";
    return entry;
}

void OnRequest(TElHTTPServerRequestParams* request) {
    if (!request || !Server.requestLog || !Server.requestLogLock) return;
    try {
        const std::string entry = RequestLogEntry(*request);
        TElSharedResourceLock lock(*Server.requestLogLock);
        try {
            if (Server.requestLogFull) return;
            // The log is opened for appending: the entry goes to its end in
            // one write. The room for the closing line is always kept.
            const auto room = static_cast<uint64_t>(kRequestLogLimit) -
                              std::min(static_cast<uint64_t>(Server.requestLog->Size()),
                                       static_cast<uint64_t>(kRequestLogLimit));
            if (entry.size() + RequestLogFullLine().size() <= room) {
                WriteToLog(entry);
            } else {
                Server.requestLogFull = true;
                WriteToLog(RequestLogFullLine());
            }
        } catch (...) {
            // A lost entry must not stop the request.
        }
    } catch (...) {
    }
}
