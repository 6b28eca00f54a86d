#pragma once

#include "scope/OpenSslScope.h"
#include "win/crypt32/CertContext.h"

namespace win {

// The OpenSSL certificate behind a context, for the platform layers that
// hand certificates to OpenSSL themselves. A context that this layer made
// (CertCreateCertificateContext, the stores) decodes its certificate once,
// when it is made, and keeps it for its life; the caller gets a reference of
// its own. A context that a caller filled in itself is decoded at each call.
// Null for a null context or bytes that are no certificate.
openssl_scope::X509Ptr NativeCertificateOfContext(PCCERT_CONTEXT context);

}  // namespace win
