#pragma once

#include <string>

// Signing a text with the certificate chosen in the certificate dialog, and
// verifying such a signature: a detached PKCS #7 signature (SHA-1, with the
// signer's certificate) over the UTF-16LE code units of the prepared text.

// "/Sign": answers the signature in base64.
int HandleSign(const std::string& sessionID, const std::string& inData, std::string& reply);

// "/Verify": answers, and keeps as the last-error text, the text and the
// signer's details joined by "#": text, serial number, "CN=" and name,
// valid from, valid to, certificate in base64.
int HandleVerify(const std::string& sessionID, const std::string& inData,
                 const std::string& signature, std::string& reply);
