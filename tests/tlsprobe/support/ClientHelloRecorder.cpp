/*
 * Listens on a loopback port and captures the cipher suites a client offers in its first TLS
 * record. A background task started by the constructor waits for one connection and reads the
 * 5-byte record header, then the record body whose length the header gives. It parses the
 * ClientHello's suite list and closes the socket without answering. Each wait is limited to 20 s.
 * offeredSuites blocks until the task ends and yields nullopt when nothing arrived or the record
 * was not a ClientHello. It can be called once, and the destructor waits for the task before
 * closing the listener.
 */
#include "support/ClientHelloRecorder.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/TlsTestServer.h"

namespace tlsprobe::test {
namespace {

constexpr std::uint8_t kHandshakeRecord = 22;
constexpr std::uint8_t kClientHello = 1;
constexpr std::size_t kRecordHeaderSize = 5;
constexpr int kWaitMilliseconds = 20000;

// Reads until `wanted` bytes are there, the peer closes or the wait ends.
bool read_exactly(int socket, std::vector<std::uint8_t>& data, std::size_t wanted) {
    while (data.size() < wanted) {
        pollfd waiting{socket, POLLIN, 0};
        if (poll(&waiting, 1, kWaitMilliseconds) <= 0) {
            return false;
        }
        std::uint8_t buffer[4096];
        // Reading no more than is still wanted leaves any bytes beyond the record unread.
        const ssize_t n = read(socket, buffer, std::min(sizeof buffer, wanted - data.size()));
        if (n <= 0) {
            return false;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    return true;
}

std::optional<std::vector<std::uint16_t>> record_one(int listener) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, kWaitMilliseconds) <= 0) {
        return std::nullopt;
    }
    const int socket = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> record;
    std::optional<std::vector<std::uint16_t>> suites;
    if (read_exactly(socket, record, kRecordHeaderSize)) {
        // The length is big-endian in header bytes 3 and 4; e.g. 0x01 0x2C gives 300, so 305 bytes
        // are read in all.
        const std::size_t length = (record[3] << 8) | record[4];
        if (read_exactly(socket, record, kRecordHeaderSize + length)) {
            suites = parse_client_hello_suites(record);
        }
    }
    // Closing without an answer makes the client's handshake fail.
    close(socket);
    return suites;
}

}  // namespace

std::optional<std::vector<std::uint16_t>> parse_client_hello_suites(
    const std::vector<std::uint8_t>& record) {
    // record header (5), handshake header (4), version (2), random (32)
    std::size_t at = kRecordHeaderSize + 4 + 2 + 32;
    // at is 43, where the session id length byte sits, so the record needs at least 44 bytes.
    if (record.size() < at + 1 || record[0] != kHandshakeRecord ||
        record[kRecordHeaderSize] != kClientHello) {
        return std::nullopt;
    }
    at += 1 + record[at];  // session id
    if (record.size() < at + 2) {
        return std::nullopt;
    }
    const std::size_t suitesLength = (record[at] << 8) | record[at + 1];
    at += 2;
    if (record.size() < at + suitesLength) {
        return std::nullopt;
    }
    std::vector<std::uint16_t> suites;
    // Byte pairs are read big-endian; e.g. 00 04 00 01 gives 0x0004, then 0x0001.
    for (std::size_t i = 0; i + 1 < suitesLength; i += 2) {
        suites.push_back(static_cast<std::uint16_t>((record[at + i] << 8) | record[at + i + 1]));
    }
    return suites;
}

ClientHelloRecorder::ClientHelloRecorder() {
    listener_ = bind_loopback(port_);
    listen(listener_, 4);
    // Runs in the background so the test can start tlsprobe while the accept waits; listener_ is
    // set before the task reads it.
    result_ = std::async(std::launch::async, [this] { return record_one(listener_); });
}

ClientHelloRecorder::~ClientHelloRecorder() {
    if (result_.valid()) {
        result_.wait();
    }
    close(listener_);
}

std::optional<std::vector<std::uint16_t>> ClientHelloRecorder::offeredSuites() {
    return result_.get();
}

}  // namespace tlsprobe::test
