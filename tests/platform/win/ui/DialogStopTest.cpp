// The program's stop notice while a dialog is open, in a child process of
// its own, since the notice is given once for the process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "support/TempDir.h"
#include "win/system/StopNotice.h"
#include "win/ui/DialogProgram.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A dialog that ignores SIGTERM and never ends; it starts a child of its
// own and writes both process ids, one start per line.
fs::path EndlessDialog(const fs::path& folder) {
    const fs::path program = folder / "dialog";
    WriteFile(program, "#!/bin/sh\ntrap '' TERM\nsleep 600 &\necho \"$$ $!\" >> '" +
                           (folder / "pids").string() + "'\nwait\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// With the notice's descriptor the wait ends when the notice comes; without
// one (the system gave none) it looks at the notice at short intervals.
void DialogThroughStop(bool withDescriptor) {
    std::string problems;
    if (withDescriptor && !win::CreateStopNotice()) problems += "no descriptor for the notice\n";
    TempDir folder;
    win::SetDialogProgram(EndlessDialog(folder.Path()).string());
    std::thread stopper([&folder] {
        const auto deadline = Clock::now() + 60s;
        while (Read(folder / "pids").empty() && Clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        win::RequestStop();
    });
    const auto start = Clock::now();
    if (win::RunDialogProgram({"--file-selection"})) problems += "the dialog answered\n";
    if (Clock::now() - start > 2s) problems += "the stop did not end the dialog at once\n";
    stopper.join();
    // Both processes of the group are gone: the dialog was reaped, and its
    // child, killed with the group, is no longer there to be signalled
    // (or waits, dead, for the system to reap it).
    pid_t shell = 0, child = 0;
    std::istringstream(Read(folder / "pids")) >> shell >> child;
    if (kill(shell, 0) == 0) problems += "the dialog is still there\n";
    const auto deadline = Clock::now() + 5s;
    std::string state;
    while (Clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) break;
        state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z") break;
        std::this_thread::sleep_for(10ms);
    }
    if (state != "" && state != "Z") problems += "the dialog's child is still running\n";

    // After the notice, no dialog is started.
    if (win::RunDialogProgram({"--file-selection"})) problems += "a later dialog answered\n";
    if (Read(folder / "pids").find('\n') != Read(folder / "pids").size() - 1) {
        problems += "a later dialog was started\n";
    }
    std::cerr << problems;
    std::exit(problems.empty() ? 0 : 1);
}

class DialogStopTest : public testing::TestWithParam<bool> {};

TEST_P(DialogStopTest, stop_ends_the_dialog_group_as_a_cancel_and_starts_no_other) {
    // A child started afresh: no descriptor is made unless the case makes it.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(DialogThroughStop(GetParam()), testing::ExitedWithCode(0), "^$");
}

INSTANTIATE_TEST_SUITE_P(Notice, DialogStopTest, testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "with_descriptor" : "without_descriptor";
                         });

}  // namespace
