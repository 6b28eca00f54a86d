#pragma once

#include <functional>
#include <optional>
#include <string>

#include "win/crypt32/CertContext.h"
#include "win/crypt32/CertHash.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// System certificate stores, under the Windows names. A system store is a
// folder named after the store ("MY", "ROOT", "CA") inside the store folder.
// It holds PKCS #12 files (.p12, .pfx) and PEM or DER certificates (.pem,
// .crt, .cer, .der), each with an optional private key beside it (same base
// name, .key). Opening a store reads the folder; a later change to the
// folder shows in the next opening.

// The folder that holds the system stores. Until it is set, no store opens.
void SetCertStoreFolder(const std::string& folder);
std::string CertStoreFolder();

// Asks the user for the password of a protected key or PKCS #12 file; the
// text names the file. No value when the user declines.
using TPasswordPrompt = std::function<std::optional<std::string>(const std::string& text)>;
// Installs the prompt (an empty one turns prompting off).
void SetKeyPasswordPrompt(TPasswordPrompt prompt);

// Opens the system store of that name (letters and digits only). A store
// folder that does not exist yet gives an empty store. Null when no store
// folder is set, it or the store's folder is not a folder, the name is not
// allowed, or the folder cannot be read. This opening never asks: a PKCS #12
// file that needs a password shows only once a choice has opened it with
// its password (see CertOpenSystemStoreToChoose); until then it stays out.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);

// Opens the store for the user's choice of a certificate, the one opening
// that asks: as CertOpenSystemStoreW, and each PKCS #12 file that needs a
// password and has not been opened with it asks for it once. A file whose
// password is not given stays out until the next choice asks again. An
// opened file stays open while it stays the same; the password is not kept.
HCERTSTORE CertOpenSystemStoreToChoose(LPCWSTR szSubsystemProtocol);

// The certificate after pPrevCertContext (the first for null), or null after
// the last. The previous context is released, as on Windows; the one
// returned is released by the next call or by CertFreeCertificateContext.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);

// Whether the opening read every file of the store folder and opened every
// protected file: false when a file could not be read or a protected file
// was left out, so that opening the store again may list more. (A file that holds
// no certificate counts as read.) False for a null handle.
bool CertStoreReadInFull(HCERTSTORE hCertStore);

// Closes the store. Contexts that callers still hold stay valid. FALSE for a
// null handle.
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);

}  // namespace win
