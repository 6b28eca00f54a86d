#pragma once

// The OpenSSL objects behind the kit's certificates, for the kit layers that
// hand them to OpenSSL themselves. The pointers stay owned by the
// certificate object; callers that keep them take their own reference.

#include "kit/x509/TElX509Certificate.h"

x509_st* NativeCertificate(const TElX509Certificate& certificate);     // null when not loaded
evp_pkey_st* NativePrivateKey(const TElX509Certificate& certificate);  // null without a key

// A certificate object over OpenSSL objects; it takes its own references of
// both (the key may be null).
TElX509Certificate CertificateFromNative(x509_st* certificate, evp_pkey_st* key);
