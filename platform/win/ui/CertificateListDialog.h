#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/crypt32/CertContext.h"

namespace win {

inline constexpr char kCertificateDialogTitle[] = "Select Certificate";

// Shows the certificates as a list (subject, issuer, validity, thumbprint)
// in the dialog program and gives the position of the one the user picks.
// No value when the user cancels or no dialog can be shown.
std::optional<size_t> ChooseCertificate(const std::vector<PCCERT_CONTEXT>& certificates,
                                        const std::string& title = kCertificateDialogTitle);

}  // namespace win
