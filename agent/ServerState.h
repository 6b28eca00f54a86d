#pragma once

#include <memory>

#include "HTTPSServer.h"
#include "kit/net/TElSharedResource.h"
#include "kit/net/TStream.h"

inline constexpr int32_t kHttpPort = 14010;
inline constexpr int32_t kHttpsPort = 14410;

// The objects that start-up creates for the servers and shutdown releases.
struct TServerState {
    std::unique_ptr<TFileStream> requestLog;
    std::unique_ptr<TElSharedResource> requestLogLock;
    std::unique_ptr<THTTPSServerListeningThread> httpListener;
    std::unique_ptr<THTTPSServerListeningThread> httpsListener;
};

extern TServerState Server;

// The request callback of both listeners: one log entry per request.
void OnRequest(TElHTTPServerRequestParams* request);
// The text of one log entry.
std::string RequestLogEntry(const TElHTTPServerRequestParams& request);
