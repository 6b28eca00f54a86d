#include "win/ui/DialogProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "win/system/StopNotice.h"

extern char** environ;

namespace win {

namespace {

std::mutex ProgramLock;
std::string Program = kDefaultDialogProgram;

// How long a dialog that is ended at a stop has to go before it is killed.
constexpr int kEndGraceMs = 500;
constexpr auto kExitPollPause = std::chrono::milliseconds(10);

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits until `fd` is readable or the stop notice comes; false on the stop.
bool AwaitReadable(int fd) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {StopNoticeDescriptor(), POLLIN, 0}};
    while (!StopRequested()) {
        const int ready = ::poll(waits, 2, StopWaitLimit(-1));
        if (ready < 0 && errno != EINTR) return true;  // the read or wait says what went wrong
        if (ready > 0 && waits[0].revents != 0) return true;
    }
    return false;
}

// Reads until the end of the output; false when the stop notice came first.
bool ReadAll(int fd, std::string& output) {
    char buffer[4096];
    for (;;) {
        if (!AwaitReadable(fd)) return false;
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
}

// A descriptor that poll() reports readable when the child ends; -1 when
// the system has none. Called directly: not every C library declares it.
int ProcessDescriptor(pid_t child) { return static_cast<int>(::syscall(SYS_pidfd_open, child, 0)); }

// Whether the child has ended (a zombie still holds its process id).
bool HasEnded(pid_t child) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid == child;
}

// Waits up to `timeoutMs` (-1: no limit) for the child to end, or until the
// stop notice when `untilStop`. False when it has not ended.
bool AwaitEnd(pid_t child, int exitNotice, int timeoutMs, bool untilStop) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!HasEnded(child)) {
        if (untilStop && StopRequested()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (timeoutMs >= 0 && left.count() <= 0) return false;
        const int wait = timeoutMs < 0 ? -1 : static_cast<int>(left.count());
        pollfd waits[2] = {{exitNotice, POLLIN, 0},
                           {untilStop ? StopNoticeDescriptor() : -1, POLLIN, 0}};
        // Without a process descriptor the end is looked for at short intervals.
        if (exitNotice < 0) {
            ::poll(waits + 1, 1, static_cast<int>(kExitPollPause.count()));
        } else {
            ::poll(waits, 2, untilStop ? StopWaitLimit(wait) : wait);
        }
    }
    return true;
}

// Ends the dialog and whatever it started: its process group is asked to
// end, and killed after a short grace. The group is killed before its
// leader is reaped, so that its number still names it.
void EndDialogGroup(pid_t child, int exitNotice) {
    ::kill(-child, SIGTERM);
    AwaitEnd(child, exitNotice, kEndGraceMs, false);
    ::kill(-child, SIGKILL);
}

// The wait status of the child; -1 when it cannot be had.
int WaitFor(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') return true;
    }
    return false;
}

// One line on standard error: the user sees why no dialog came, while the
// page gets the endpoint's own code as for a cancelled dialog.
void ReportFailure(const std::string& program, const std::string& why) {
    std::fprintf(stderr, "quillet: dialog program \"%s\" %s\n", program.c_str(), why.c_str());
}

// Whether a run that ended with the wait status gave an answer; reports the
// ends that are no answer of the user's.
bool Answered(const std::string& program, int status) {
    if (status == -1) {
        ReportFailure(program, "could not be waited for");
        return false;
    }
    if (WIFSIGNALED(status)) {
        ReportFailure(program, "was ended by signal " + std::to_string(WTERMSIG(status)));
        return false;
    }
    const int exitStatus = WEXITSTATUS(status);
    if (exitStatus == kDialogAnswered) return true;
    if (exitStatus != kDialogCancelled) {
        ReportFailure(program, "failed with exit status " + std::to_string(exitStatus));
    } else if (!HasDisplay()) {
        // zenity exits so when it finds no display to show the dialog on.
        ReportFailure(program, "found no display (DISPLAY and WAYLAND_DISPLAY are unset)");
    }
    return false;
}

}  // namespace

void SetDialogProgram(const std::string& program) {
    std::lock_guard guard(ProgramLock);
    Program = program.empty() ? kDefaultDialogProgram : program;
}

std::string DialogProgram() {
    std::lock_guard guard(ProgramLock);
    return Program;
}

std::optional<std::string> RunDialogProgram(const std::vector<std::string>& arguments) {
    // After the stop notice no dialog is shown: it counts as cancelled.
    if (StopRequested()) return std::nullopt;
    const std::string program = DialogProgram();
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor readEnd{pipeEnds[0]};
    Descriptor writeEnd{pipeEnds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A process group of its own, so that a stop ends the dialog with all
    // it started, and a Ctrl-C in the agent's terminal reaches the agent only.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ReportFailure(program, std::string("cannot be started: ") + std::strerror(spawned));
        return std::nullopt;
    }

    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    Descriptor exitNotice{ProcessDescriptor(child)};
    std::string output;
    if (!ReadAll(readEnd.fd, output) || !AwaitEnd(child, exitNotice.fd, -1, true)) {
        EndDialogGroup(child, exitNotice.fd);
        WaitFor(child);
        return std::nullopt;  // as a cancel, and no failure of the program's
    }
    if (!Answered(program, WaitFor(child))) return std::nullopt;
    return output;
}

}  // namespace win
