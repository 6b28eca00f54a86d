#pragma once

// Owners for the NSS and NSPR objects that tlsprobe holds for a while.

#include <cert.h>
#include <prio.h>
#include <secport.h>

#include <memory>

namespace tlsprobe {

struct PortFree {
    void operator()(void* memory) const { PORT_Free(memory); }
};

// Text or memory handed out by NSS, released with PORT_Free (PR_Free underneath).
using PortText = std::unique_ptr<char, PortFree>;
using PortBuffer = std::unique_ptr<char[], PortFree>;

struct CertificateRelease {
    void operator()(CERTCertificate* certificate) const { CERT_DestroyCertificate(certificate); }
};
using CertificatePtr = std::unique_ptr<CERTCertificate, CertificateRelease>;

struct NicknamesRelease {
    void operator()(CERTCertNicknames* nicknames) const { CERT_FreeNicknames(nicknames); }
};
using NicknamesPtr = std::unique_ptr<CERTCertNicknames, NicknamesRelease>;

struct SocketClose {
    void operator()(PRFileDesc* socket) const { PR_Close(socket); }
};
// Closes the socket on early returns; paths that report a failing close release it first.
using SocketPtr = std::unique_ptr<PRFileDesc, SocketClose>;

}  // namespace tlsprobe
