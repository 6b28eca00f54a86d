/*
 * Opens each probe connection with NSS. setupSSLSocket makes a blocking TCP socket with the SSL
 * layer and its hooks. run_connection sets the PIN argument and host name, then resolves and
 * connects. handle_connection sends one fixed HTTP/1.0 request, dumps the reply to standard error
 * and prints the session's security. All settings come from the global probeSettings, which must
 * hold a host before run_connection runs.
 */
#include "tlsprobe/Connection.h"

#include <cert.h>
#include <ssl.h>

#include <cstdio>
#include <string_view>

#include "tlsprobe/CertificateHooks.h"
#include "tlsprobe/ErrorReport.h"
#include "tlsprobe/NssHandles.h"
#include "tlsprobe/ProbeSettings.h"

namespace tlsprobe {
namespace {

constexpr std::string_view kRequest = "GET /testfile HTTP/1.0\r\n\r\n";

// The pointer refers into probeSettings, so it stays valid only while that string is unchanged; it
// is null when the setting is absent.
const char* as_pin_arg(const std::optional<std::string>& text) {
    return text ? text->c_str() : nullptr;
}

// Runs the set-up steps in order; the first failing one is reported by name.
const char* install_ssl_layer(PRFileDesc*& socket) {
    // Blocking mode makes PR_Connect, PR_Write and PR_Read wait instead of returning early.
    PRSocketOptionData blocking{};
    blocking.option = PR_SockOpt_Nonblocking;
    blocking.value.non_blocking = PR_FALSE;
    if (PR_SetSocketOption(socket, &blocking) != PR_SUCCESS) {
        return "PR_SetSocketOption";
    }
    // The returned descriptor sits on top of the TCP one; assigning it back lets the caller close
    // both through one pointer. On failure, socket still names the plain TCP socket.
    PRFileDesc* sslSocket = SSL_ImportFD(nullptr, socket);
    if (sslSocket == nullptr) {
        return "SSL_ImportFD";
    }
    socket = sslSocket;
    if (SSL_OptionSet(socket, SSL_SECURITY, PR_TRUE) != SECSuccess) {
        return "SSL_OptionSet:SSL_SECURITY";
    }
    if (SSL_OptionSet(socket, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) != SECSuccess) {
        return "SSL_OptionSet:SSL_HANDSHAKE_AS_CLIENT";
    }
    // A null nickname makes select_client_certificate search the database itself.
    void* nickname = const_cast<char*>(as_pin_arg(probeSettings.nickname));
    if (SSL_GetClientAuthDataHook(socket, select_client_certificate, nickname) != SECSuccess) {
        return "SSL_GetClientAuthDataHook";
    }
    // The default certificate database becomes myAuthCertificate's arg.
    if (SSL_AuthCertificateHook(socket, myAuthCertificate, CERT_GetDefaultCertDB()) != SECSuccess) {
        return "SSL_AuthCertificateHook";
    }
    if (SSL_BadCertHook(socket, bad_certificate_hook, nullptr) != SECSuccess) {
        return "SSL_BadCertHook";
    }
    if (SSL_HandshakeCallback(socket, handshake_completed, nullptr) != SECSuccess) {
        return "SSL_HandshakeCallback";
    }
    return nullptr;
}

}  // namespace

const char* resolve_first_address(const char* host, std::uint16_t port, PRNetAddr& address) {
    char buffer[PR_NETDB_BUF_SIZE];
    PRHostEnt hostEntry;
    if (PR_GetHostByName(host, buffer, sizeof buffer, &hostEntry) != PR_SUCCESS) {
        return "PR_GetHostByName";
    }
    // Index 0 asks for the first address, filled in with the port. The result is the next index: 0
    // when there is none, negative on error.
    const PRIntn next = PR_EnumerateHostEnt(0, &hostEntry, port, &address);
    if (next == 0) {
        // An entry without addresses leaves the record unwritten.
        PR_SetError(PR_ADDRESS_NOT_AVAILABLE_ERROR, 0);
    }
    return next > 0 ? nullptr : "PR_EnumerateHostEnt";
}

PRFileDesc* setupSSLSocket() {
    PRFileDesc* socket = PR_NewTCPSocket();
    if (socket == nullptr) {
        report_error("PR_NewTCPSocket");
        return nullptr;
    }
    if (const char* failedCall = install_ssl_layer(socket)) {
        report_error(failedCall);
        // Closes whatever socket now points to, including the SSL layer once it has been pushed.
        PR_Close(socket);
        return nullptr;
    }
    return socket;
}

int run_connection(const PRNetAddr* /*launcherAddress*/, int connection) {
    SocketPtr socket(setupSSLSocket());
    if (!socket) {
        report_error("setupSSLSocket");
        return -1;
    }
    void* pinArg = const_cast<char*>(as_pin_arg(probeSettings.password));
    if (const SECStatus rv = SSL_SetPKCS11PinArg(socket.get(), pinArg); rv != SECSuccess) {
        report_error("SSL_SetPKCS11PinArg");
        // SECFailure is -1, and handle_connection fails with -1, so every failure here returns -1.
        return rv;
    }
    const char* host = probeSettings.host->c_str();
    // myAuthCertificate checks the server certificate against the name set here.
    if (const SECStatus rv = SSL_SetURL(socket.get(), host); rv != SECSuccess) {
        report_error("SSL_SetURL");
        return rv;
    }
    PRNetAddr address;
    if (const char* failedCall = resolve_first_address(host, probeSettings.port, address)) {
        report_error(failedCall);
        return -1;
    }
    if (PR_Connect(socket.get(), &address, PR_INTERVAL_NO_TIMEOUT) != PR_SUCCESS) {
        report_error("PR_Connect");
        return -1;
    }
    // PR_FALSE makes the handshake run as a client.
    if (const SECStatus rv = SSL_ResetHandshake(socket.get(), PR_FALSE); rv != SECSuccess) {
        report_error("SSL_ResetHandshake");
        if (PR_Close(socket.release()) != PR_SUCCESS) {
            report_error("PR_Close");
        }
        return rv;
    }
    if (const int rv = handle_connection(socket.get(), connection); rv != 0) {
        report_error("handle_connection");
        return rv;
    }
    PR_Close(socket.release());
    return 0;
}

int handle_connection(PRFileDesc* socket, int connection) {
    // One byte beyond the chunk leaves room for the terminator written after a full read.
    PortBuffer buffer(static_cast<char*>(PORT_Alloc(kReadChunkSize + 1)));
    if (!buffer) {
        report_error_and_exit("PORT_Alloc");
    }
    // The handshake runs as part of this first write.
    if (PR_Write(socket, kRequest.data(), static_cast<PRInt32>(kRequest.size())) <= 0) {
        report_error("PR_Write");
        return -1;
    }
    int total = 0;
    for (;;) {
        const PRInt32 count = PR_Read(socket, buffer.get(), kReadChunkSize);
        // 0 means the server closed the connection. An error is reported but also just ends the
        // loop, so the session details are still printed and the function returns 0.
        if (count == 0) {
            break;
        }
        if (count < 0) {
            report_error("PR_Read");
            break;
        }
        // Reads of 100 and then 40 bytes print totals of 100 and 140.
        total += count;
        std::fprintf(stderr, "***** Connection %d read %d bytes (%d total).\n", connection, count,
                     total);
        // Shown as text: the dump ends at the first zero byte of the chunk.
        buffer[count] = '\0';
        std::fprintf(stderr, "************\n%s\n************\n", buffer.get());
    }
    print_session_security(socket);
    buffer.reset();
    std::fprintf(stderr, "***** Connection %d read %d bytes total.\n", connection, total);
    return 0;
}

void print_session_security(PRFileDesc* socket) {
    // The statistics are process-wide counters, not figures for this socket.
    const SSL3Statistics* statistics = SSL_GetStatistics();
    int status = 0;
    char* cipher = nullptr;
    int keySize = 0;
    int secretKeySize = 0;
    char* issuer = nullptr;
    char* subject = nullptr;
    // On failure nothing is printed; on success the three strings are NSS allocations that the
    // PortText holders free.
    if (SSL_SecurityStatus(socket, &status, &cipher, &keySize, &secretKeySize, &issuer, &subject) !=
        SECSuccess) {
        return;
    }
    PortText cipherText(cipher), issuerText(issuer), subjectText(subject);
    const auto shown = [](const char* text) { return text != nullptr ? text : "(none)"; };
    std::printf(
        "bulk cipher %s, %d secret key bits, %d key bits, status: %d\nsubject DN: %s\n"
        "issuer\tDN: %s\n",
        shown(cipher), secretKeySize, keySize, status, shown(subject), shown(issuer));
    std::printf("%ld cache hits; %ld cache misses, %ld cache not reusable\n",
                statistics->hch_sid_cache_hits, statistics->hch_sid_cache_misses,
                statistics->hch_sid_cache_not_ok);
}

}  // namespace tlsprobe
