#include "win/ui/DialogProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace win {

namespace {

std::mutex ProgramLock;
std::string Program = kDefaultDialogProgram;

// Closes a descriptor when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string ReadAll(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof(buffer));
        if (count > 0) {
            output.append(buffer, static_cast<size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            return output;
        }
    }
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
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ReportFailure(program, std::string("cannot be started: ") + std::strerror(spawned));
        return std::nullopt;
    }

    ::close(writeEnd.fd);
    writeEnd.fd = -1;
    std::string output = ReadAll(readEnd.fd);
    if (!Answered(program, WaitFor(child))) return std::nullopt;
    return output;
}

}  // namespace win
