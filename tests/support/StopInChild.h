#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// For tests of the program's stop notice. The notice is never taken back,
// so each such test runs in a child process of its own (EXPECT_EXIT).

// Ends the child: status 0 when `problems` is empty, else 1 after writing
// them to standard error.
[[noreturn]] void ExitWith(const std::string& problems);

// A thread that gives the stop notice once `ready` holds, or when `limit`
// has passed, whichever comes first; `ready` is asked every 10 ms.
std::thread StopWhen(std::function<bool()> ready,
                     std::chrono::milliseconds limit = std::chrono::minutes(1));
