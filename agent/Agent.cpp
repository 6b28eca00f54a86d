#include "Agent.h"

#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>

#include "ConnectionLimits.h"
#include "MemoryGiveBack.h"
#include "ServerState.h"
#include "clients/registry/RegistrySettings.h"
#include "common/AgentInit.h"
#include "common/AgentState.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "common/WorkingCopyJournal.h"
#include "kit/SBException.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/TElX509Certificate.h"
#include "win/system/StopNotice.h"
#include "win/system/TempFolder.h"

TServerState Server;

namespace {

constexpr int kStopPollIntervalMs = 1000;
constexpr int kExitFailure = 1;

// Only gives the process-wide stop notice, which lives as long as the
// process: a signal that comes during or after the shutdown touches nothing
// that the shutdown releases.
void OnStopSignal(int) { win::RequestStop(); }

// Looks at the stop notice once a second, and at once when a signal gives it.
void WaitForStop() {
    while (!win::StopRequested()) {
        pollfd notice{win::StopNoticeDescriptor(), POLLIN, 0};
        ::poll(&notice, 1, kStopPollIntervalMs);
    }
}

void LogServerMessage(std::string) {}

void InstallStopHandlers() {
    std::signal(SIGPIPE, SIG_IGN);
    // SIGHUP (the terminal closing) stands in for the console's break event.
    for (int signalNumber : {SIGINT, SIGHUP, SIGTERM}) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        // A stop during start-up fails none of its calls: waits that must
        // end with it poll the notice, which no restart delays.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

// The first steps of RunAgent, before any thread. The time zone is set up
// once here, so that no two connection threads set it up at once in their
// first time conversion.
void PrepareProcess() {
    TakeStopSignals();
    tzset();
}

// The folder that holds the program: the folder part of argv[0], or the
// real folder of the executable when it was started through PATH.
std::string ProgramFolder(int argc, char** argv) {
    const std::string path = argc > 0 && argv[0] ? argv[0] : "";
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return WideToUtf8(GetModuleDirectory());
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::unique_ptr<THTTPSServerListeningThread> StartListener(int32_t port, bool useTls,
                                                           TElMemoryCertStorage* certificates,
                                                           const TConnectionLimits& limits) {
    auto listener = std::make_unique<THTTPSServerListeningThread>(port);
    listener->limits = limits;
    listener->onLog = LogServerMessage;
    listener->onRequest = OnRequest;
    listener->useTls = useTls;
    listener->responseSetting = true;
    listener->certificates = certificates;
    listener->Start();
    return listener;
}

// Both ports stop together and all their connections wind down at once,
// so that the shutdown takes one connection's reaction time, not the sum.
void StopListeners() {
    Server.httpListener->stop = true;
    Server.httpsListener->stop = true;
    Server.httpListener->StopConnections();
    Server.httpsListener->StopConnections();
    Server.httpListener->Stop();
    Server.httpsListener->Stop();
    Server.httpListener.reset();
    LogServerMessage("Server stopped");
    Server.httpsListener.reset();
    LogServerMessage("Server HTTPS stopped");
}

// Request bodies and what is parsed from them are large and live for one
// request. From this size up every block is mapped on its own and goes back
// to the system when it is freed; glibc's own threshold would rise to the
// largest block freed and keep later bodies in the arenas.
constexpr int kMappedBlockSize = 1 << 20;

// Connection threads allocate at the same time; one arena per processor
// keeps them from waiting on each other and leaves fewer arenas holding
// pages that a load left fragmented.
void SetUpAllocator() {
    mallopt(M_MMAP_THRESHOLD, kMappedBlockSize);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    mallopt(M_ARENA_MAX, static_cast<int>(processors > 0 ? processors : 1));
}

void Serve(TElMemoryCertStorage& certificates) {
    SetUpAllocator();
    TConnectionLimits limits;
    limits.maxConnections = ConnectionsPerPort(RaiseOpenFileLimit());
    try {
        RemoveAbandonedWorkingCopies();  // what an agent that crashed left behind
        RemoveStoppedAgentsLogs();
        JournalStandInFiles();
        OpenRequestLog();
        Server.httpListener = StartListener(kHttpPort, false, nullptr, limits);
        LogServerMessage("Server started\n");
        Server.httpsListener = StartListener(kHttpsPort, true, &certificates, limits);
        LogServerMessage("Server https started\n");
    } catch (const SBException&) {
        Server.requestLog.reset();
        throw;
    }
    TMemoryGiveBack::NoteIdle();
    // The log lies in the private temporary folder, not beside the program.
    std::cout << "HTTPServer is working now,\n log - " << Server.requestLog->FileName() << std::endl
              << "...Just press key 'S' to stop HTTPServer..." << std::endl;

    WaitForStop();

    StopListeners();
    Server.requestLog.reset();
    Server.requestLogLock.reset();
}

// The agent's mutex and every file of its own live in the private
// temporary folder; when it cannot be used, the user learns which and why.
bool PrivateFolderUsable() {
    try {
        win::GetPrivateTempFolder();
        return true;
    } catch (const win::TempFolderError& error) {
        std::cerr << "quillet: " << error.what() << std::endl;
        return false;
    }
}

}  // namespace

void TakeStopSignals() {
    win::CreateStopNotice();  // without one, waits look at the notice twice a second
    InstallStopHandlers();
}

int RunAgent(int argc, char** argv) {
    PrepareProcess();
    if (!PrivateFolderUsable() || !InitAgent()) return kExitFailure;
    try {
        InstallSettings(LoadSettings());
        LoadRegistrySettings(Settings());
    } catch (const SettingsError& error) {
        std::cerr << error.what() << std::endl;
        return kExitFailure;
    }
    try {
        const std::string folder = ProgramFolder(argc, argv);
        TElMemoryCertStorage certificates;
        TElX509Certificate certificate;
        int error = certificate.LoadFromFileAuto(folder + "/server.crt", "");
        if (error == 0) {
            error = certificate.LoadKeyFromFileAuto(folder + "/server.key",
                                                    Settings().serverKeyPassword);
        }
        if (error != 0) {
            std::cout << "Can't load server certificate, error " << error << std::endl;
            return kExitFailure;
        }
        certificates.Add(certificate, true);
        Serve(certificates);
    } catch (const SBException& e) {
        std::cout << "Error " << e.what() << std::endl;
        return kExitFailure;
    }
    return 0;
}
