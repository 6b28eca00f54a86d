#pragma once

// Runs a program with its own standard output and standard error captured.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tlsprobe::test {

struct ChildResult {
    int exitStatus = -1;  // -1 when the child did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ChildOptions {
    std::filesystem::path workingDirectory;  // empty: the caller's
    std::chrono::milliseconds timeout{30000};
};

// argv[0] is the program, looked up in PATH; no shell is involved.
ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs a set-up tool and throws when it does not exit with status 0.
void run_tool(const std::vector<std::string>& argv,
              const std::filesystem::path& workingDirectory = {});

}  // namespace tlsprobe::test
