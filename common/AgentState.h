#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/WideTextBuffer.h"

// The agent's process-wide state, shared by the request handlers. The
// dispatcher runs one handler at a time under AgentStateLock, so handlers
// read and write these records without further locking.

// The one signing session of the agent.
struct TAgentSession {
    TWideTextBuffer sessionId{33};  // 32 lower-case hex digits, or empty
    int64_t expiry = 0;             // seconds since 1970 UTC; 0 = no session
};

// The upload settings of the page.
struct TUploadSettings {
    std::string uploadUrl;    // empty = not set
    int32_t sizeLimit = 0;    // bytes; 0 or less = no limit
    std::string serverReply;  // UTF-8 body of the last successful upload
};

inline constexpr size_t kLastErrorCapacity = 10240;
inline constexpr size_t kBase64BufferSize = 20480;

// Work buffer of the base64 routines: encoding writes wide text into it,
// decoding writes bytes.
struct TBase64Buffer {
    alignas(char16_t) std::array<uint8_t, kBase64BufferSize> bytes{};
    char16_t* Wide() { return reinterpret_cast<char16_t*>(bytes.data()); }
    uint8_t* Bytes() { return bytes.data(); }
};

extern TAgentSession Session;
extern TUploadSettings Upload;
extern TWideTextBuffer LastErrorText;
extern TBase64Buffer Base64Buffer;
extern std::u16string SelectedFilePath;  // the path chosen in the last open dialog
extern const char ReplyBom[4];           // EF BB BF and a terminator
extern std::mutex AgentStateLock;
