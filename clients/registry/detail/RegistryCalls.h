#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "clients/registry/RegistrySettings.h"
#include "clients/registry/detail/RegistryProxy.h"

namespace registry_detail {

// What one registration sends: the serial-number text and the holder's
// details, each sent as an element even when empty.
struct TCertificateHolder {
    std::u16string serialNumber;
    std::u16string organization;
    std::u16string personalName;
    std::u16string taxCode;
    std::u16string identifyCode;
    std::u16string districtName;
    std::u16string cityName;
};

// Each call runs on a runtime context of its own, made with the settings'
// credentials, namespace and time limits and the given proxy, and ended
// right after the call.

// The registry's `return` for `serialNumber` (0 when the answer has none);
// nothing when the call fails: no endpoint configured, no connection, a
// failed exchange, an answer that cannot be read, or a SOAP fault.
std::optional<int32_t> CallCheckCertificate(const TRegistrySettings& settings,
                                            const TRegistryProxy& proxy,
                                            const std::u16string& serialNumber);

// True when the registration call succeeds, whatever number it answers.
bool CallUpdateCertificate(const TRegistrySettings& settings, const TRegistryProxy& proxy,
                           const TCertificateHolder& holder);

}  // namespace registry_detail
