#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "HTTPSServer.h"
#include "kit/net/TElSharedResource.h"
#include "kit/net/TStream.h"

inline constexpr int32_t kHttpPort = 14010;
inline constexpr int32_t kHttpsPort = 14410;

// The objects that start-up creates for the servers and shutdown releases.
struct TServerState {
    std::unique_ptr<TFileStream> requestLog;
    std::unique_ptr<TElSharedResource> requestLogLock;
    // Set under requestLogLock when the log has reached kRequestLogLimit.
    bool requestLogFull = false;
    std::unique_ptr<THTTPSServerListeningThread> httpListener;
    std::unique_ptr<THTTPSServerListeningThread> httpsListener;
};

extern TServerState Server;

// The first line of every entry.
inline constexpr std::string_view kRequestLogBanner =
    "===================OnRequest===================\n";
// Each field of an entry that comes from the request keeps at most this
// many bytes; a longer one is cut and marked.
inline constexpr size_t kLoggedFieldLimit = 4096;
// One run's log stops at this size; its last line says so.
inline constexpr int64_t kRequestLogLimit = 4 * 1024 * 1024;

// The last line of a full log, with the limit written out.
inline const std::string& RequestLogFullLine() {
    static const std::string line = "Request log stopped: it reached its limit of " +
                                    std::to_string(kRequestLogLimit) + " bytes.\n";
    return line;
}
// At start-up the logs of agents that no longer run are removed, oldest
// first, while together they pass this size.
inline constexpr uint64_t kStoppedLogsLimit = 16 * 1024 * 1024;

// Creates this run's log under the next temporary name and holds a lock on
// it while the agent runs, which tells other start-ups it is in use.
void OpenRequestLog();
// Removes the oldest logs of agents that no longer run while those logs
// together pass kStoppedLogsLimit. Failures are ignored.
void RemoveStoppedAgentsLogs();

// The request callback of both listeners: one log entry per request.
void OnRequest(TElHTTPServerRequestParams* request);
// The text of one log entry.
std::string RequestLogEntry(const TElHTTPServerRequestParams& request);
