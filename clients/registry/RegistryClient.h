#pragma once

#include "win/crypt32/CertContext.h"

// The registry verdict: asks the certificate registry about a certificate's
// serial number (checkCertificate) and registers the certificate with its
// holder's details (updateCertificate) when the registry asks for it.
//  - an answer of 0, or no answer at all (no endpoint configured, the
//    registry unreachable, a failed exchange, an unreadable answer, a SOAP
//    fault, a time-out): accepted;
//  - an answer of 1: accepted when the registration call succeeds, whatever
//    it answers; refused when it fails or the details cannot be read;
//  - any other answer: refused.
// Both block the calling thread for up to two exchanges, through the user's
// proxy when one is set, with the settings in `Registry`. The context is
// borrowed; a null context, or one without its decoded fields, is refused.

// For a certificate chosen from the Windows store: the holder's attributes
// are read from `certificate` itself.
bool RegistryCheckCertificate(win::PCCERT_CONTEXT certificate);

// For the kit certificate's Windows context: the holder's attributes are
// read from a context of its own made from the encoded certificate; when
// that cannot be made, the certificate is refused.
bool RegistryCheckKitCertificate(win::PCCERT_CONTEXT certificate);
