#pragma once

#include <cstddef>
#include <string>

#include "TElHTTPSServer.h"

// The WebSocket of one upgraded connection; its protocol object owns it.
class TElWebSocketServer {
public:
    virtual ~TElWebSocketServer() = default;
    TElEvent<const char* /*text*/, size_t /*length*/> OnTextMessage;
    virtual void SendText(const std::string& text) = 0;
};
