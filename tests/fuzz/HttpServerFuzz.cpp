// Feeds the HTTP protocol object (TLS off) raw bytes, answering requests
// and echoing WebSocket text the way the agent's connection does. The first
// byte picks the size of the pieces the rest arrives in (0: all at once).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MemoryDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t pieceSize = data[0] == 0 ? std::string_view::npos : data[0];
    MemoryDriver driver;
    driver.Open();
    driver.Feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), pieceSize);
    return 0;
}
