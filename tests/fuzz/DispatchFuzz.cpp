// Feeds the dispatcher request bodies for every path of the real endpoint
// table, and the parameter parser on its own.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "Dispatch.h"
#include "common/Settings.h"

// The handlers reach dialogs, the certificate store and the temporary
// folder: keep all of them inside a folder of the fuzzer's own, and let every
// dialog be cancelled at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    char* folder = mkdtemp(pattern.data());
    if (folder == nullptr) return 0;
    setenv("XDG_RUNTIME_DIR", folder, 1);
    setenv("HOME", folder, 1);
    TAgentSettings settings;
    settings.storeDir = std::string(folder) + "/certstore";
    settings.dialogProgram = "/bin/false";
    InstallSettings(settings);
    return 0;
}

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
