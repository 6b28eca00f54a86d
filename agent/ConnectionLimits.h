#pragma once

#include <chrono>
#include <cstdint>

// What a client may ask of a connection before the agent closes it. A
// browser never meets these in normal use: it sends a request in one go,
// finishes a TLS handshake within milliseconds, closes its own idle
// connections sooner (Firefox after 115 s) and keeps a handful per port.
// The README lists them under "Limits".
struct TConnectionLimits {
    // From the connection's start until the TLS handshake is done.
    std::chrono::milliseconds handshakeTime = std::chrono::seconds(10);
    // From the first byte of a request until its last (headers and body).
    std::chrono::milliseconds requestTime = std::chrono::seconds(30);
    // A kept-alive connection with no request begun, counted from its start
    // or its last answer; a WebSocket is never closed for quiet.
    std::chrono::milliseconds idleTime = std::chrono::seconds(120);
    // An answer of which no byte leaves for this long is given up.
    std::chrono::milliseconds sendStallTime = std::chrono::seconds(30);
    // A larger request body is answered 413 and the connection closed.
    uint64_t maxBodySize = uint64_t{64} << 20;
    // Open connections of one port; a new one beyond it closes the one that
    // has waited longest since it was last served.
    int maxConnections = 512;
};

// Files the agent keeps free of connections: the request log, working
// copies, the certificate store, the registry and upload connections, and
// connections still closing.
inline constexpr uint64_t kFilesKeptFree = 256;
inline constexpr int kMinConnectionsPerPort = 16;
// Threads a port may hold beyond its connections: those of connections that
// have ended (closed to make room, or by their peer) and are still letting go.
// With more, the next connection waits for one of them.
inline constexpr int kClosingThreadsPerPort = 16;

// The connections one of the two ports may hold within `openFileLimit`
// open files: (limit - 256) / 2, at most 512 and at least 16.
int ConnectionsPerPort(uint64_t openFileLimit);

// Raises the soft open-file limit of the process to its hard limit and
// returns the soft limit now in force.
uint64_t RaiseOpenFileLimit();
