#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// A TCP socket in the shape the agent's listener and connections use it.
// Error numbers follow Windows Sockets, since callers test for them.
inline constexpr int WSAEWOULDBLOCK = 10035;

class TElSocket {
public:
    TElSocket();                          // no handle
    explicit TElSocket(int ownedHandle);  // takes ownership of an accepted handle
    ~TElSocket();
    TElSocket(const TElSocket&) = delete;
    TElSocket& operator=(const TElSocket&) = delete;

    void SetPort(int port);
    int Port() const;
    // Local address to bind to, dotted IPv4 text; empty binds all interfaces.
    void SetListenAddress(const std::string& address);

    int Bind();    // 0 on success, else an errno value; Port() then gives the bound port
    int Listen();  // 0 on success, else an error number

    // Waits up to timeoutMs for a connection; `into` then holds the new
    // handle, or no handle when none came in time. Returns 0, or the errno
    // value of a failed accept (EMFILE when the process is out of files).
    int Accept(int timeoutMs, TElSocket& into);
    // Gives up the handle without closing it; -1 when there is none.
    int ReleaseHandle();
    int Handle() const;

    std::string RemoteAddress() const;  // dotted IPv4, empty when unknown
    int RemotePort() const;
    std::string LocalAddress() const;
    int LocalPort() const;
    // The user id that owns the peer's end of an accepted loopback
    // connection, or -1 when it cannot be told.
    int RemoteUid() const;

    // True when data, or the peer's close, is waiting; on a listening
    // socket, when a connection is waiting to be accepted.
    bool CanReceive(int timeoutMs);
    // True when a send would take at least one byte (or fail at once).
    bool CanSend(int timeoutMs);

    // Both return an error number (0, WSAEWOULDBLOCK, or an errno value) and
    // set the count. A receive of 0 bytes with error 0 means the peer closed.
    // A send never blocks: it takes what fits and reports WSAEWOULDBLOCK
    // when nothing does.
    int Send(const void* data, int32_t count, int32_t& sent);
    int Receive(void* buffer, int32_t capacity, int32_t& received);

    bool Connected() const;
    void Close();
    // Closes at once and drops what waits to be sent: the peer sees a reset
    // even when it reads nothing, and the system keeps nothing for it.
    void Abort();
    // Ends both directions of the connection, from any thread: the owner's
    // waits return and its next receive sees the end. The handle stays open
    // until the owner closes it, so its number is never reused meanwhile.
    void Shutdown();
    // True when bytes have come that no receive has taken yet; from any
    // thread, as Shutdown.
    bool HasUnreadBytes();

private:
    std::mutex handleLock_;  // held while Close or Shutdown use the handle
    int handle_ = -1;
    bool connected_ = false;
    int port_ = 0;
    std::string listenAddress_;
};
