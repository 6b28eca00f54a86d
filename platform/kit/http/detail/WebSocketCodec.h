#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The server side of the RFC 6455 framing: reading the frames a client
// sends and writing the frames a server sends. No I/O here.
namespace websocket_codec {

enum Opcode : uint8_t {
    opContinuation = 0x0,
    opText = 0x1,
    opBinary = 0x2,
    opClose = 0x8,
    opPing = 0x9,
    opPong = 0xA,
};

// Status codes of a close frame.
enum CloseCode : uint16_t {
    closeNormal = 1000,
    closeGoingAway = 1001,
    closeProtocolError = 1002,
    closeInvalidPayload = 1007,
    closeMessageTooBig = 1009,
};

// A message larger than this, alone or in fragments, closes the connection
// with 1009 rather than growing without bound.
inline constexpr uint64_t kMaxMessageSize = 16u << 20;

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string AcceptKey(std::string_view clientKey);
// A Sec-WebSocket-Key is the base64 form of 16 bytes.
bool IsValidClientKey(std::string_view clientKey);
bool IsValidUtf8(std::string_view text);
// A status code that a peer may send in a close frame.
bool IsValidCloseCode(uint16_t code);

// One unmasked, final frame, as a server sends it.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
// A close frame carrying a status code.
std::string EncodeClose(uint16_t code);

struct Frame {
    Opcode opcode = opContinuation;
    bool fin = false;
    std::string payload;  // unmasked
};

// Reads client frames from bytes that arrive in pieces of any size.
class FrameReader {
public:
    enum Status { needMore, frameReady, failed };

    // Consumes bytes from [data, end) and advances data. frameReady: `frame`
    // holds the next whole frame. failed: `error` holds the close code to send;
    // the reader is then unusable.
    Status Read(const char*& data, const char* end, Frame& frame, uint16_t& error);
    // True while a frame has begun and not yet ended.
    bool Partial() const { return inPayload_ || !header_.empty(); }

private:
    enum HeaderStatus { headerIncomplete, headerDone, headerBad };
    HeaderStatus ParseHeader(uint16_t& error);

    std::string header_;  // header bytes gathered so far
    size_t headerSize_ = 2;
    bool inPayload_ = false;
    uint64_t payloadSize_ = 0;
    uint8_t mask_[4] = {};
    Frame frame_;
};

}  // namespace websocket_codec
