// Feeds arbitrary text to Base64Decode and checks what its callers rely on:
// it never writes past Base64Buffer, never answers a negative or oversized
// count, and a text without "=" that decodes re-encodes to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/AgentState.h"
#include "common/TextUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::string scratch = original;
    const int32_t count = Base64Decode(scratch.data(), static_cast<uint32_t>(scratch.size()));
    if (count < 0 || static_cast<size_t>(count) > size / 4 * 3) __builtin_trap();
    if (size % 4 != 0 && count != 0) __builtin_trap();
    if (count == 0 || original.find('=') != std::string::npos) return 0;

    const std::vector<uint8_t> decoded(Base64Buffer.Bytes(), Base64Buffer.Bytes() + count);
    const std::u16string encoded = Base64Encode(decoded.data(), count);
    if (!encoded.empty() && WideToUtf8(encoded) != original) __builtin_trap();
    return 0;
}
