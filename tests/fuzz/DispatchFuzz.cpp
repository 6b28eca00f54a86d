// Feeds the dispatcher request bodies for every path of the real endpoint
// table, and the parameter parser on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& table = EndpointTable();
    const size_t row = data[0] % (table.size() + 1);
    const std::string path = row < table.size() ? std::string(table[row].path) : "/unknown";
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    ParseRequestParams(body);
    std::string reply;
    const int status = RunEndpoint(table, path, body, reply);
    if (status != 200 && status != 404) __builtin_trap();
    if (status == 404 && !reply.empty()) __builtin_trap();
    return 0;
}
