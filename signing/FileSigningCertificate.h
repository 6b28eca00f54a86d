#pragma once

#include <string>

// The certificate for file signing, chosen in the kit's selection dialog
// over "MY" and kept in FileSign.chosenStore while it passes the kit's
// validation at the moment of the choice.

// Drops the previous choice, asks the user again and validates the pick
// now; afterwards chosenStore holds the certificate (with chosenCertificate
// pointing at it) or is empty. Kit exceptions pass through.
void SelectFileSigningCertificate();

// "/getCert2SignFile": runs the choice and answers the certificate in
// base64.
int HandleGetCert2SignFile(const std::string& sessionID, std::string& reply);
