// A small program for the tests of what depends on the running process:
// the folder of its executable and the first temporary names of a process.
//   common_probe module-dir     prints GetModuleDirectory()
//   common_probe temp-names N   prints N names of TempFileName(), one a line
//   common_probe copies N end   makes a log file and N journalled working
//                               copies, prints "log NAME" and "copy NAME"
//                               lines, then ends as `end` says: "crash" at
//                               once without clearing up, "hold" only when
//                               killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/TempFiles.h"
#include "common/TextUtils.h"
#include "common/WorkingCopyJournal.h"

namespace {

int MakeCopies(int count, const std::string& end) {
    const std::string log = TempFileName();
    std::ofstream(log) << "===================OnRequest===================\n";
    std::printf("log %s\n", log.c_str());
    for (int i = 0; i < count; ++i) {
        const std::string copy = TempFileName();
        JournalWorkingCopy(copy);
        std::ofstream(copy) << "working copy";
        std::printf("copy %s\n", copy.c_str());
    }
    std::fflush(stdout);
    if (end == "hold") {
        for (;;) pause();
    }
    _exit(0);  // as a crash would: nothing cleared up
}

}  // namespace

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
    if (command == "copies" && argc > 3) return MakeCopies(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: common_probe module-dir | temp-names N | copies N crash|hold\n");
    return 2;
}
