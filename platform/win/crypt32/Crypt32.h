#pragma once

// CryptoAPI on OpenSSL: certificate contexts, names, hashes and times.

#include "win/crypt32/CertContext.h"
#include "win/crypt32/CertHash.h"
#include "win/crypt32/CertName.h"
#include "win/crypt32/CertSelect.h"
#include "win/crypt32/CertStore.h"
#include "win/crypt32/CryptKey.h"
#include "win/crypt32/CryptMsg.h"
#include "win/crypt32/WinTime.h"
#include "win/crypt32/WinTypes.h"
