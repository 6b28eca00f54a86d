#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/registry/detail/RegistryCalls.h"
#include "win/crypt32/Crypt32.h"

namespace registry_detail {

// Two lower-case hexadecimal digits per byte of the serial number, most
// significant byte first (the blob holds it least significant first);
// leading zero bytes are written too.
std::u16string SerialNumberText(const win::CRYPT_INTEGER_BLOB& serialNumber);

// The rest of the first piece, in order, that contains `marker`, after the
// marker's first occurrence, unchanged; empty when no piece contains it.
std::u16string MarkerValue(const std::vector<std::u16string>& pieces, std::u16string_view marker);

// The first subject attribute of `certificate` with the object identifier
// `oid` (empty when the subject has none); nothing when it cannot be read.
std::optional<std::u16string> SubjectAttribute(win::PCCERT_CONTEXT certificate, const char* oid);

// The details a registration sends: the identity and tax codes from the
// subject text of `certificate`, the name, organisation, locality and state
// from the subject attributes of `attributeSource`. The common name is sent
// only with an identity code. Nothing when an attribute cannot be read.
std::optional<TCertificateHolder> ReadCertificateHolder(win::PCCERT_CONTEXT certificate,
                                                        win::PCCERT_CONTEXT attributeSource,
                                                        const std::u16string& serialNumber);

}  // namespace registry_detail
