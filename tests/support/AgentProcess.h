#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

// The real quillet binary, started with its own HOME, XDG folders, settings
// file and program folder (a link to the built binary beside a server
// certificate made for the test).
class AgentProcess {
public:
    struct Options {
        bool withServerCertificate = true;
        std::string settings;  // contents of quillet.conf; none when empty
        std::map<std::string, std::string> environment;
        // Soft and hard open-file limit of the agent; 0 keeps the test's own.
        unsigned long openFileLimit = 0;
        // Added to the agent's niceness, as `nice -n` does.
        int niceness = 0;
    };

    AgentProcess();
    explicit AgentProcess(Options options);
    ~AgentProcess();

    // Starts the agent and, when `waitForPorts`, waits until both ports answer
    // and it has taken the stop signals. After the previous run has ended,
    // starts it again over the same folders.
    void Start(bool waitForPorts = true);
    // Waits until the process has taken the stop signals (SIGTERM, the last
    // it takes); false when it ended or the time ran out first.
    bool WaitForStopSignals(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the listening sockets of both ports are this process's own.
    bool HoldsPorts() const;
    // Sends a signal and waits for the exit; the exit status, or -1 when the
    // process did not end in time.
    int Stop(int signalNumber, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the process to end by itself.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool Running();

    std::string Stdout() const;
    std::string Stderr() const;
    const std::filesystem::path& ProgramFolder() const { return programFolder_; }
    std::filesystem::path CaFile() const { return programFolder_ / "server.crt"; }
    // The agent's private temporary folder.
    std::filesystem::path TempFolder() const;
    std::filesystem::path RuntimeFolder() const { return root_ / "runtime"; }
    pid_t Pid() const { return pid_; }
    // From /proc: the agent's threads and open files now, and its peak and
    // present resident memory in kB.
    int ThreadCount() const;
    int OpenFileCount() const;
    long PeakMemoryKb() const;
    long MemoryKb() const;
    // Sets the peak to the present resident memory.
    void ResetPeakMemory() const;
    // The minor page faults of all its threads so far (from /proc).
    long MinorPageFaults() const;

private:
    Options options_;
    TempDir root_;
    std::filesystem::path programFolder_;
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// The request log's name in the private temporary folder of the agent with
// process id `pid`: its first temporary name, "s<pid in base 36>.0".
std::string RequestLogName(pid_t pid);

// True when the process `pid` has a handler for `signalNumber` (from /proc).
bool Catches(pid_t pid, int signalNumber);
// True when a TCP connection to 127.0.0.1:port succeeds.
bool PortOpen(int port);
// A port of 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// One line of /proc/net/tcp: the local and remote address (hex, as the
// kernel writes it) and port, the state, the queues and the socket's inode.
struct TcpLine {
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
    std::string state;
    unsigned long sendQueue = 0;
    unsigned long receiveQueue = 0;
    std::string inode;
};
std::vector<TcpLine> TcpTable();
// Raises this process's open-file limit to `files` (as root also the hard
// limit); false when it cannot.
bool RaiseOwnOpenFileLimit(unsigned long files);

inline constexpr int kHttpPort = 14010;
inline constexpr int kHttpsPort = 14410;
