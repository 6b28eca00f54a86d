#pragma once

// One tlsprobe connection: an NSS client socket with its hooks, the fixed
// request, a dump of the reply and the negotiated security parameters.

#include <prio.h>
#include <prnetdb.h>

#include <cstdint>

namespace tlsprobe {

// Bytes read at a time; the read buffer holds one more for a terminator.
inline constexpr int kReadChunkSize = 61440;

// Resolves the host and fills `address` with its first address and the port.
// Returns the name of the failing call, or nullptr on success.
const char* resolve_first_address(const char* host, std::uint16_t port, PRNetAddr& address);

// The routine of a connection thread: 0 on success, otherwise -1 or the
// failing NSS call's result. The launcher's address is only passed along;
// each connection resolves the host into a record of its own.
int run_connection(const PRNetAddr* launcherAddress, int connection);

// A blocking TCP socket with the SSL layer and the four hooks, or nullptr.
PRFileDesc* setupSSLSocket();

// Writes the request and dumps the reply: 0, or -1 when the request cannot
// be written.
int handle_connection(PRFileDesc* socket, int connection);

void print_session_security(PRFileDesc* socket);

}  // namespace tlsprobe
