#pragma once

#include "RegistrySoapH.h"

namespace registry_detail {

// The runtime's four standard rows: what requests declare, then the
// patterns that answers may use (SOAP 1.2 and other schema years).
inline constexpr Namespace kSoapEnvelopeRow{"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/",
                                            "http://www.w3.org/*/soap-envelope", nullptr};
inline constexpr Namespace kSoapEncodingRow{"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/",
                                            "http://www.w3.org/*/soap-encoding", nullptr};
inline constexpr Namespace kSchemaInstanceRow{"xsi", "http://www.w3.org/2001/XMLSchema-instance",
                                              "http://www.w3.org/*/XMLSchema-instance", nullptr};
inline constexpr Namespace kSchemaRow{"xsd", "http://www.w3.org/2001/XMLSchema",
                                      "http://www.w3.org/*/XMLSchema", nullptr};
inline constexpr Namespace kEndRow{nullptr, nullptr, nullptr, nullptr};

}  // namespace registry_detail
