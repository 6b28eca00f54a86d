/*
 * NSS callbacks for tlsprobe's client sockets, installed by install_ssl_layer. One picks the
 * client certificate and key on request, one verifies the peer certificate and host name, one
 * refuses any override of a rejected certificate, and one announces the finished handshake.
 */
#include "tlsprobe/CertificateHooks.h"

#include <pk11pub.h>
#include <ssl.h>
#include <sslerr.h>

#include <cstdio>
#include <utility>

#include "tlsprobe/ErrorReport.h"
#include "tlsprobe/NssHandles.h"

namespace tlsprobe {
namespace {

// Hands out the certificate with its private key; without a key nothing is
// handed out.
SECStatus hand_out_with_key(CertificatePtr certificate, void* pinArg,
                            CERTCertificate** certificateOut, SECKEYPrivateKey** keyOut) {
    // The key is looked up on whichever token holds the certificate, with pinArg for any login. On
    // failure the outputs stay unwritten; on success both objects go to NSS.
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(certificate.get(), pinArg);
    if (key == nullptr) {
        return SECFailure;
    }
    *certificateOut = certificate.release();
    *keyOut = key;
    return SECSuccess;
}

bool fits_server_request(CERTCertificate* certificate, CERTDistNames* caNames) {
    // Valid at this moment, with no override of expiry, and chaining to one of the CA names in the
    // server's request.
    return CERT_CheckCertValidTimes(certificate, PR_Now(), PR_FALSE) == secCertTimeValid &&
           NSS_CmpCertChainWCANames(certificate, caNames) == SECSuccess;
}

}  // namespace

SECStatus select_client_certificate(void* arg, PRFileDesc* socket, CERTDistNames* caNames,
                                    CERTCertificate** certificateOut, SECKEYPrivateKey** keyOut) {
    void* pinArg = SSL_RevealPinArg(socket);
    // A named certificate is used as it is, with no time or CA-name check.
    if (const auto* nickname = static_cast<const char*>(arg)) {
        CertificatePtr certificate(PK11_FindCertFromNickname(const_cast<char*>(nickname), pinArg));
        if (!certificate) {
            return SECFailure;
        }
        return hand_out_with_key(std::move(certificate), pinArg, certificateOut, keyOut);
    }

    // Only user certificates are listed; the first one that fits the request decides the result.
    NicknamesPtr nicknames(
        CERT_GetCertNicknames(CERT_GetDefaultCertDB(), SEC_CERT_NICKNAMES_USER, pinArg));
    if (!nicknames) {
        return SECFailure;
    }
    for (int i = 0; i < nicknames->numnicknames; ++i) {
        CertificatePtr certificate(PK11_FindCertFromNickname(nicknames->nicknames[i], pinArg));
        if (certificate && fits_server_request(certificate.get(), caNames)) {
            return hand_out_with_key(std::move(certificate), pinArg, certificateOut, keyOut);
        }
    }
    return SECFailure;
}

SECStatus myAuthCertificate(void* arg, PRFileDesc* socket, PRBool checkSignature, PRBool isServer) {
    auto* database = static_cast<CERTCertDBHandle*>(arg);
    if (database == nullptr || socket == nullptr) {
        report_error("myAuthCertificate");
        return SECFailure;
    }
    CertificatePtr certificate(SSL_PeerCertificate(socket));
    if (!certificate) {
        PR_SetError(SSL_ERROR_NO_CERTIFICATE, 0);
        return SECFailure;
    }
    // isServer tells which end this socket is: a server checks a client certificate, while
    // tlsprobe, as a client, checks a server certificate.
    const SECCertUsage usage = isServer ? certUsageSSLClient : certUsageSSLServer;
    SECStatus result = CERT_VerifyCertNow(database, certificate.get(), checkSignature, usage,
                                          SSL_RevealPinArg(socket));
    if (result == SECSuccess && !isServer) {
        // A certificate is only good for the host it names; without a name
        // to compare there is no match.
        PortText expectedName(SSL_RevealURL(socket));
        if (expectedName && expectedName.get()[0] != '\0') {
            result = CERT_VerifyCertName(certificate.get(), expectedName.get());
        } else {
            PR_SetError(SSL_ERROR_BAD_CERT_DOMAIN, 0);
            result = SECFailure;
        }
    }
    return result;
}

// Returning failure keeps every rejection final.
SECStatus bad_certificate_hook(void* /*arg*/, PRFileDesc* /*socket*/) { return SECFailure; }

void handshake_completed(PRFileDesc* /*socket*/, void* /*arg*/) {
    std::printf("Handshake has completed, ready to send data securely.\n");
}

}  // namespace tlsprobe
