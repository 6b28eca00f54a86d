// The time limits of one connection, and its end when the port is full.

#include "HTTPSServer.h"

TConnectionClock::time_point THTTPSServerThread::IdleSince() const {
    return TConnectionClock::time_point(TConnectionClock::duration(idleSince_.load()));
}

void THTTPSServerThread::MarkServed() {
    idleSince_ = TConnectionClock::now().time_since_epoch().count();
    requestSince_.reset();
}

void THTTPSServerThread::Evict() {
    evicted = true;
    // The connection's own thread sees its socket end and finishes.
    socket->Shutdown();
}

// True when the peer has kept this connection waiting past its limit. A
// connection whose request is in a handler is not here: its thread is busy.
bool THTTPSServerThread::PastDeadline(TConnectionClock::time_point now) {
    if (server->HandshakePending()) return now - openedAt_ > limits.handshakeTime;
    if (!server->RequestPending()) {
        requestSince_.reset();
        return !server->Upgraded() && now - IdleSince() > limits.idleTime;
    }
    // The first look after the bytes of a new request came in.
    if (!requestSince_) requestSince_ = now;
    return now - *requestSince_ > limits.requestTime;
}

// True when bytes of answers have waited in the system for the peer longer
// than the send limit without the peer taking one. A peer that stops reading
// while all its answers fit in the system's buffers never makes a send wait,
// so this is where such a peer is found.
bool THTTPSServerThread::AnswerStalled(TConnectionClock::time_point now) {
    uint64_t waiting = 0;
    uint64_t taken = 0;
    if (!socket->SendProgress(waiting, taken) || waiting == 0 || taken != answerBytesTaken_) {
        answerBytesTaken_ = taken;
        answerTakenAt_ = now;
        return false;
    }
    return now - answerTakenAt_ > limits.sendStallTime;
}
