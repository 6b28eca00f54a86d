#pragma once

#include <string>

#include "kit/x509/TElWinCertStorage.h"

// The certificate for file signing, chosen in the kit's selection dialog
// over "MY" and kept in FileSign.chosenStore while it passes the kit's
// validation at the moment of the choice.

// Sets the store list of FileSign.winStore to the personal store "MY".
void UsePersonalStore();

// The kit validation's keep-or-drop rule: a certificate stays chosen when
// the result is 0 and the reason is not 8.
bool KeptAfterValidation(TSBCertificateValidity validity, TSBCertificateValidityReason reason);

// Drops the previous choice, asks the user again and validates the pick
// now; afterwards chosenStore holds the certificate (with chosenCertificate
// pointing at it) or is empty. Kit exceptions pass through.
void SelectFileSigningCertificate();

// "/getCert2SignFile": runs the choice and answers the certificate in
// base64.
int HandleGetCert2SignFile(const std::string& sessionID, std::string& reply);
