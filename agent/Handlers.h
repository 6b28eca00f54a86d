#pragma once

#include <cstdint>
#include <string>

// Endpoint handlers of the agent core. Each takes its parameters as the
// endpoint table gives them and fills `reply`; it reports failure only
// through LastErrorText and an empty reply.

int HandleGetSession(std::string& reply);
int HandleGetLastErr(std::string& reply);
int HandleSetUploadInfo(const std::string& sessionID, const std::string& url, int32_t fileSize,
                        std::string& reply);
int HandleSetTimeVerify(const std::string& sessionID, const std::string& timeServer,
                        std::string& reply);
