#include <unistd.h>

#include <chrono>

#include "HTTPSServer.h"
#include "kit/SBException.h"

namespace {

constexpr int kAcceptTimeoutMs = 100;
constexpr auto kIdlePause = std::chrono::milliseconds(50);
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
    thread = std::thread([this] { Run(); });
}

void THTTPSServerListeningThread::Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
}

void THTTPSServerListeningThread::Log(const std::string& message) {
    if (onLog && !message.empty()) onLog(message);
}

void THTTPSServerListeningThread::Run() {
    try {
        if (listenSocket.Bind() != 0 || listenSocket.Listen() != 0) {
            Log("Failed to bind socket to the port");
            finished = true;
            return;
        }
        while (!stop) {
            ReapFinished();
            auto accepted = std::make_unique<TElSocket>();
            listenSocket.Accept(kAcceptTimeoutMs, *accepted);
            if (accepted->Handle() < 0) {
                std::this_thread::sleep_for(kIdlePause);
                continue;
            }
            Log("Client accepted: " + accepted->RemoteAddress());
            if (!IsAdmitted(*accepted)) {
                accepted->Close();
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

// A connection is served only when it comes from 127.0.0.1 and from a
// process of this user: on a shared machine, another user's process must
// not sign with this user's certificates or read this user's files.
bool THTTPSServerListeningThread::IsAdmitted(const TElSocket& accepted) const {
    if (accepted.RemoteAddress() != kLocalAddress) return false;
    return accepted.RemoteUid() == static_cast<int>(getuid());
}

void THTTPSServerListeningThread::Admit(std::unique_ptr<TElSocket> accepted) {
    THTTPSServerThread* connection = nullptr;
    {
        TElSharedResourceLock lock(connectionsLock);
        auto owned = std::make_unique<TElSocket>(accepted->ReleaseHandle());
        auto created = std::make_unique<THTTPSServerThread>(this, std::move(owned));
        created->server->SetUseSSL(useTls);
        if (certificates) created->server->SetCertStorage(certificates);
        created->onLog = onLog;
        created->onRequest = onRequest;
        created->responseSetting = responseSetting;
        connection = created.get();
        connections.push_back(std::move(created));
    }
    connection->Start();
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
    for (auto& connection : done) {
        if (connection->thread.joinable()) connection->thread.join();
    }
}

THTTPSServerListeningThread::~THTTPSServerListeningThread() {
    {
        TElSharedResourceLock lock(connectionsLock);
        for (auto& connection : connections) {
            connection->stop = true;
        }
        for (auto& connection : connections) {
            if (connection->thread.joinable()) connection->thread.join();
        }
    }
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
