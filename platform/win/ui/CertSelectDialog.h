#pragma once

#include "win/crypt32/CertSelect.h"

namespace win {

// The certificate selection dialog over the stores of pCertSelectInfo. It
// lists each certificate that the filter accepts (every one without a
// filter) and writes a new context of the one the user picks into
// arrayCertContext[0], which the caller releases. TRUE when one was picked;
// FALSE, with arrayCertContext[0] untouched, when the user cancels, no
// dialog can be shown, or the description is incomplete.
BOOL CertSelectCertificateW(PCERT_SELECT_STRUCT_W pCertSelectInfo);

}  // namespace win
