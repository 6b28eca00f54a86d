#pragma once

#include <string>

#include "win/crypt32/CertContext.h"
#include "win/crypt32/detail/OpenSslHandles.h"

// Text of X.500 names and of their attribute values.

namespace win::crypt32_detail {

// The decoded name, or null when the blob is not exactly one name.
X509NamePtr DecodeName(const CERT_NAME_BLOB& blob);

// The value of one attribute as text: the characters of a string type (UTF-8,
// BMP, universal, and the single-byte types; a T.61 value is taken as UTF-8
// when it is well-formed UTF-8, else as Latin-1); any other type as "#"
// followed by the upper-case hexadecimal digits of its encoding.
std::u16string AttributeValueText(const X509_NAME_ENTRY* entry);

// The X.500 text of a name: RDNs separated by ", " (the last RDN first when
// reverse is set), attributes of one RDN by " + ", each as KEY=value.
std::u16string X500NameText(const X509_NAME* name, bool reverse);

}  // namespace win::crypt32_detail
