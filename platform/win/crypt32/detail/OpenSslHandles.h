#pragma once

#include "scope/OpenSslScope.h"

// The OpenSSL owners this layer uses, under the names its code reads.

namespace win::crypt32_detail {

using openssl_scope::Asn1ObjectPtr;
using openssl_scope::Asn1TypePtr;
using openssl_scope::BioPtr;
using openssl_scope::CmsPtr;
using openssl_scope::DecoderCtxPtr;
using openssl_scope::GeneralNamesPtr;
using openssl_scope::Pkcs12Ptr;
using openssl_scope::X509NamePtr;
using openssl_scope::X509Ptr;

}  // namespace win::crypt32_detail
