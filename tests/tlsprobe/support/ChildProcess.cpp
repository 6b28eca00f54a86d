/*
 * Starts a program without a shell, collects its standard output and standard error through two
 * pipes, and returns them with its exit status. run_child spawns the child with standard input on
 * /dev/null and closes its own copies of the pipes' write ends. It then polls both read ends until
 * each reaches end of file, or kills the child if the timeout passes first. The child is always
 * reaped before returning. run_tool uses run_child for set-up commands and turns a nonzero status
 * into an exception.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

extern char** environ;

namespace tlsprobe::test {
namespace {

// Created close-on-exec so the child inherits only the ends dup2'd onto its standard output and
// standard error; both ends are closed on destruction.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) close(read), read = -1;
    }
    void closeWrite() {
        if (write >= 0) close(write), write = -1;
    }
};

pid_t spawn(const std::vector<std::string>& argv, const ChildOptions& options, Pipe& out,
            Pipe& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and gives the child this process's environment.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    Pipe out;
    Pipe err;
    const pid_t pid = spawn(argv, options, out, err);
    // Without closing these, the pipes would never reach end of file because the parent would
    // still hold a writer, and the loop would run until the timeout.
    out.closeWrite();
    err.closeWrite();

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::array<std::string*, 2> sinks = {&result.out, &result.err};
    std::array<pollfd, 2> fds = {pollfd{out.read, POLLIN, 0}, pollfd{err.read, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // A failing poll, such as one cut short by a signal, is retried after the deadline is
        // checked again.
        if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                // End of file or a read error. A negative fd makes poll ignore the entry, and the
                // loop ends once both entries are done.
                fds[i].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // exitStatus stays -1 when the child died from a signal, including the SIGKILL sent on
    // timeout.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

void run_tool(const std::vector<std::string>& argv, const std::filesystem::path& workingDirectory) {
    const ChildResult result = run_child(argv, {.workingDirectory = workingDirectory});
    if (result.exitStatus != 0) {
        std::string command;
        for (const std::string& arg : argv) {
            command += arg + " ";
        }
        // The message names the command and carries everything the tool printed.
        throw std::runtime_error(command + "failed:\n" + result.out + result.err);
    }
}

}  // namespace tlsprobe::test
