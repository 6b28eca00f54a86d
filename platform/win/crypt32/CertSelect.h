#pragma once

#include <cstdint>

#include "win/crypt32/CertContext.h"
#include "win/crypt32/CertHash.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// The description of the certificate selection dialog, under the Windows
// names. The dialog itself is shown by the user-interface layer.

using HWND = void*;
using HINSTANCE = void*;
using LPARAM = intptr_t;

inline constexpr DWORD CSS_ENABLEHOOK = 0x00000002;

// Decides whether the dialog lists a certificate (TRUE lists it).
using PFNCMFILTERPROC = BOOL (*)(PCCERT_CONTEXT pCertContext, LPARAM lCustData, DWORD dwFlags,
                                 DWORD dwDisplayWell);
using PFNCMHOOKPROC = BOOL (*)(HWND hwndDialog, unsigned message, uintptr_t wParam, LPARAM lParam);

// Field order as on Windows.
struct CERT_SELECT_STRUCT_W {
    DWORD dwSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCWSTR pTemplateName;
    DWORD dwFlags;
    LPCWSTR szTitle;
    DWORD cCertStore;
    HCERTSTORE* arrayCertStore;
    LPCSTR szPurposeOid;
    DWORD cCertContext;
    PCCERT_CONTEXT* arrayCertContext;  // the dialog writes the chosen context at [0]
    LPARAM lCustData;
    PFNCMHOOKPROC pfnHook;
    PFNCMFILTERPROC pfnFilter;
    LPCWSTR szHelpFileName;
    DWORD dwHelpId;
    HCRYPTPROV_LEGACY hprov;
};
using PCERT_SELECT_STRUCT_W = CERT_SELECT_STRUCT_W*;

// The size that the structure has on 32-bit Windows, which callers put in
// dwSize.
inline constexpr DWORD kCertSelectStructSize = 68;

}  // namespace win
