#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "HTTPSServer.h"
#include "kit/SBException.h"
#include "kit/http/TElTlsContext.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "win/system/StopNotice.h"

namespace {

constexpr int kAcceptWaitMs = 150;
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
constexpr auto kFilesPause = std::chrono::milliseconds(50);
constexpr auto kReapPause = std::chrono::milliseconds(10);
constexpr char kLocalAddress[] = "127.0.0.1";

}  // namespace

THTTPSServerListeningThread::THTTPSServerListeningThread(int32_t port) {
    listenSocket.SetPort(port);
    // Only local pages are served; binding the loopback address keeps the
    // port off every other interface as well.
    listenSocket.SetListenAddress(kLocalAddress);
}

void THTTPSServerListeningThread::Start() {
    MakeTlsContext();
    thread = std::thread([this] { Run(); });
}

void THTTPSServerListeningThread::Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
}

bool THTTPSServerListeningThread::Stopping() const { return stop || win::StopRequested(); }

void THTTPSServerListeningThread::StopConnections() {
    TElSharedResourceLock lock(connectionsLock);
    for (auto& connection : connections) connection->stop = true;
}

void THTTPSServerListeningThread::Log(const std::string& message) {
    if (onLog && !message.empty()) onLog(message);
}

void THTTPSServerListeningThread::Run() {
    try {
        int error = listenSocket.Bind();
        if (error == 0) error = listenSocket.Listen();
        if (error != 0) {
            Log("Failed to bind socket to the port");
            // The message callback may drop it; the user still learns why
            // the port serves nothing.
            std::fprintf(stderr, "quillet: cannot listen on port %d: %s\n", listenSocket.Port(),
                         std::strerror(error));
            finished = true;
            return;
        }
        connectionThreads.SetMostThreads(limits.maxConnections + kClosingThreadsPerPort);
        while (!Stopping()) {
            ReapFinished();
            // The wait ends as soon as a connection arrives or the stop notice comes.
            if (!AwaitReadableUnlessStopping(listenSocket.Handle(), kAcceptWaitMs) || Stopping()) {
                continue;
            }
            auto accepted = std::make_unique<TElSocket>();
            const int error = listenSocket.Accept(0, *accepted);
            if (error == EMFILE || error == ENFILE) {
                FreeFiles();
                continue;
            }
            if (accepted->Handle() < 0) {
                // A failing accept does not spin.
                if (error != 0) std::this_thread::sleep_for(kAcceptErrorPause);
                continue;
            }
            const std::string address = accepted->RemoteAddress();
            Log("Client accepted: " + address);
            if (address != kLocalAddress || !FromThisUser(*accepted)) {
                accepted->Close();  // without a byte
                continue;
            }
            Admit(std::move(accepted));
        }
    } catch (...) {
        // A failing kit call ends this port only; the agent goes on.
    }
    listenSocket.Close();
    finished = true;
}

// A connection is served only when it comes from a process of this user: on
// a shared machine, another user's process must not sign with this user's
// certificates or read this user's files. It is told here, before the
// connection counts against the cap or makes room, so that another user
// cannot close this user's connections.
bool THTTPSServerListeningThread::FromThisUser(const TElSocket& accepted) const {
    return accepted.RemoteUid() == static_cast<int>(getuid());
}

// Out of files, the waiting newcomer gets those of the connection closed
// here once its thread has let them go.
void THTTPSServerListeningThread::FreeFiles() {
    {
        TElSharedResourceLock lock(connectionsLock);
        EvictLongestIdle();
    }
    std::this_thread::sleep_for(kFilesPause);
}

// Under connectionsLock. True when the port can take one more connection,
// after closing one when the port is full.
bool THTTPSServerListeningThread::MakeRoom() {
    int open = 0;
    for (const auto& connection : connections) {
        if (!connection->finished && !connection->evicted) ++open;
    }
    return open < limits.maxConnections || EvictLongestIdle();
}

// Under connectionsLock. Closes the connection that has waited longest
// since it was last served, among those between requests; only when none
// is, one whose request (or handshake) is still arriving, so that slow
// clients cannot hold the port. A busy connection is never closed here.
// False when every open connection is busy.
bool THTTPSServerListeningThread::EvictLongestIdle() {
    THTTPSServerThread* chosen = nullptr;
    std::pair<bool, TConnectionClock::time_point> chosenRank;
    for (const auto& connection : connections) {
        if (connection->finished || connection->evicted) continue;
        const TConnectionPhase phase = ObservedPhase(
            connection->phase, [&connection] { return connection->socket->HasUnreadBytes(); });
        if (phase == TConnectionPhase::kBusy) continue;
        const std::pair rank{phase != TConnectionPhase::kWaiting, connection->IdleSince()};
        if (!chosen || rank < chosenRank) {
            chosen = connection.get();
            chosenRank = rank;
        }
    }
    if (!chosen) return false;
    chosen->Evict();
    return true;
}

// Every connection of the port shares one context, made when the port
// starts; a storage that gives none leaves the connections without one, and
// their TLS sessions then fail to open.
void THTTPSServerListeningThread::MakeTlsContext() {
    if (!useTls || !certificates) return;
    try {
        tlsContext_ = std::make_shared<const TElTlsContext>(std::as_const(*certificates));
    } catch (const SBException& e) {
        Log(std::string("TLS context: ") + e.what());
    }
}

void THTTPSServerListeningThread::Admit(std::unique_ptr<TElSocket> accepted) {
    THTTPSServerThread* connection = nullptr;
    {
        TElSharedResourceLock lock(connectionsLock);
        if (!MakeRoom()) {
            Log("Too many connections");
            return;  // the newcomer is closed
        }
        auto owned = std::make_unique<TElSocket>(accepted->ReleaseHandle());
        auto created = std::make_unique<THTTPSServerThread>(this, std::move(owned));
        created->server->SetUseSSL(useTls);
        created->server->SetTlsContext(tlsContext_);
        created->onLog = onLog;
        created->onRequest = onRequest;
        created->responseSetting = responseSetting;
        created->limits = limits;
        connection = created.get();
        connections.push_back(std::move(created));
    }
    try {
        connection->Start(connectionThreads);
    } catch (const std::system_error&) {
        // No thread for it (none could start, or all stayed busy): the next
        // pass reaps it, which closes it.
        connection->finished = true;
    }
}

void THTTPSServerListeningThread::ReapFinished() {
    std::vector<std::unique_ptr<THTTPSServerThread>> done;
    {
        TElSharedResourceLock lock(connectionsLock);
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->finished) {
                done.push_back(std::move(*it));
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their threads have let go of them and serve other connections, or wait.
    done.clear();
    connectionThreads.JoinEnded();
}

THTTPSServerListeningThread::~THTTPSServerListeningThread() {
    StopConnections();
    while (true) {
        ReapFinished();
        {
            TElSharedResourceLock lock(connectionsLock);
            if (connections.empty()) break;
        }
        std::this_thread::sleep_for(kReapPause);
    }
    onLog = nullptr;
    onRequest = nullptr;
}
