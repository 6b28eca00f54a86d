#pragma once

// The four hooks installed on every tlsprobe socket.

#include <cert.h>
#include <keyhi.h>
#include <prio.h>
#include <seccomon.h>

namespace tlsprobe {

// Client authentication: offers the certificate named by `arg` (a nickname),
// or without one the first valid user certificate that chains to one of the
// server's CA names, together with its private key.
SECStatus select_client_certificate(void* arg, PRFileDesc* socket, CERTDistNames* caNames,
                                    CERTCertificate** certificateOut, SECKEYPrivateKey** keyOut);

// Verifies the peer's certificate against the database in `arg` and, on a
// client, that it carries the name set with SSL_SetURL.
SECStatus myAuthCertificate(void* arg, PRFileDesc* socket, PRBool checkSignature, PRBool isServer);

// Never overrides a rejected certificate.
SECStatus bad_certificate_hook(void* arg, PRFileDesc* socket);

void handshake_completed(PRFileDesc* socket, void* arg);

}  // namespace tlsprobe
