#pragma once

#include <string>

#include "win/crypt32/Crypt32.h"

// The certificate chosen in the certificate dialog and its details. Each
// handler takes its parameters as the endpoint table gives them and fills
// `reply`; it reports failure only through LastErrorText and an empty reply.

// "/getCertificate": the dialog over "MY", opened for the choice (each
// locked PKCS #12 file asks for its password once); answers the chosen
// certificate in base64.
int HandleGetCertificate(const std::string& sessionID, std::string& reply);
// "/getThumprint": SHA-1 of the selected certificate in hexadecimal.
int HandleGetThumprint(const std::string& sessionID, std::string& reply);

// The six detail texts of the selected certificate; never fail.
int HandleGetCertSNB(std::string& reply);
int HandleGetCertCN(std::string& reply);
int HandleGetCertDN(std::string& reply);
int HandleGetCertIssuer(std::string& reply);
int HandleGetCertValidDate(std::string& reply);
int HandleGetCertExpireDate(std::string& reply);

// The dialog's filter: lists a certificate whose private key cannot be
// acquired, and one whose key can be acquired only while it is valid now.
win::BOOL CertSelectFilter(win::PCCERT_CONTEXT certificate, win::LPARAM customData,
                           win::DWORD flags, win::DWORD displayWell);
