// A small program for the tests of what depends on the running process:
// the folder of its executable and the first temporary names of a process.
//   common_probe module-dir     prints GetModuleDirectory()
//   common_probe temp-names N   prints N names of TempFileName(), one a line
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/TempFiles.h"
#include "common/TextUtils.h"

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "module-dir") {
        std::printf("%s\n", WideToUtf8(GetModuleDirectory()).c_str());
        return 0;
    }
    if (command == "temp-names" && argc > 2) {
        for (int i = std::atoi(argv[2]); i > 0; --i) std::printf("%s\n", TempFileName().c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: common_probe module-dir | temp-names N\n");
    return 2;
}
