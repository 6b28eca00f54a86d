// The stop signal against the real binary while handlers wait on dialogs,
// and the exit statuses and messages of start-ups that cannot serve.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for `condition` with a generous deadline; false when it never held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// True when no process has `pid` any more, or only its unreaped remains.
bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && line.size() > nameEnd + 2 && line[nameEnd + 2] == 'Z';
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A dialog program that never closes: each start appends a line to
// "starts", and the shell's and its child's process ids go to "pids".
class EndlessDialog {
public:
    explicit EndlessDialog(bool ignoresTerm) {
        const std::string script =
            "#!/bin/sh\n"
            "echo start >> '" +
            (folder_ / "starts").string() + "'\n" + (ignoresTerm ? "trap '' TERM\n" : "") +
            "sleep 600 &\n"
            "echo \"$$ $!\" >> '" +
            (folder_ / "pids").string() +
            "'\n"
            "wait\n";
        WriteFile(Program(), script);
        fs::permissions(Program(), fs::perms::owner_all);
    }

    fs::path Program() const { return folder_ / "dialog"; }
    size_t Starts() const { return Count(ReadIfThere("starts"), "start\n"); }
    // The processes of every start that has written its ids.
    std::vector<pid_t> Processes() const {
        std::istringstream ids(ReadIfThere("pids"));
        std::vector<pid_t> pids;
        for (pid_t pid = 0; ids >> pid;) pids.push_back(pid);
        return pids;
    }

private:
    std::string ReadIfThere(const std::string& name) const {
        std::ifstream file(folder_ / name);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    TempDir folder_;
};

std::unique_ptr<AgentProcess> AgentWithDialog(const EndlessDialog& dialog) {
    AgentProcess::Options options;
    options.settings = "[dialog]\nprogram = " + dialog.Program().string() + "\n";
    auto agent = std::make_unique<AgentProcess>(options);
    agent->Start();
    return agent;
}

std::unique_ptr<TestConnection> OpenFileRequest() {
    auto connection = TestConnection::Plain(kHttpPort);
    connection->Send(RawRequest("GET", "/OpenFile", "", true));
    return connection;
}

// Sends SIGTERM and gives the time until the agent has ended with status 0.
std::chrono::milliseconds TimeToStop(AgentProcess& agent) {
    const auto start = Clock::now();
    EXPECT_EQ(agent.Stop(SIGTERM, 10s), 0) << agent.Stderr();
    const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    testing::Test::RecordProperty("stop_ms", std::to_string(taken.count()));
    return taken;
}

void ExpectDialogProcessesGone(const EndlessDialog& dialog) {
    const std::vector<pid_t> pids = dialog.Processes();
    EXPECT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) {
        EXPECT_TRUE(WaitUntil([pid] { return ProcessGone(pid); }, 5s)) << "process " << pid;
    }
}

class AgentStopDialogTest : public testing::TestWithParam<bool> {};

TEST_P(AgentStopDialogTest, stop_ends_the_open_dialog_and_its_group) {
    EndlessDialog dialog(GetParam());
    auto agent = AgentWithDialog(dialog);
    auto waiting = OpenFileRequest();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Processes().size() == 2; }));

    EXPECT_LT(TimeToStop(*agent), 2s);
    EXPECT_EQ(dialog.Starts(), 1u);
    ExpectDialogProcessesGone(dialog);
    // Ended by the agent, the dialog is no failure of the program's.
    EXPECT_EQ(agent->Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Dialogs, AgentStopDialogTest, testing::Values(false, true),
                         [](const auto& info) {
                             return std::string(info.param ? "ignoring_sigterm" : "plain");
                         });

TEST(AgentStopQueueTest, requests_queued_behind_a_dialog_get_no_handler_and_no_answer) {
    EndlessDialog dialog(false);
    auto agent = AgentWithDialog(dialog);
    auto first = OpenFileRequest();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Processes().size() == 2; }));
    std::vector<std::unique_ptr<TestConnection>> queued;
    for (int i = 0; i < 5; ++i) queued.push_back(OpenFileRequest());
    // Each request is logged before it waits for the handler lock.
    const fs::path log = agent->TempFolder() / RequestLogName(agent->Pid());
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(log), "URL: /OpenFile") == 6; }));

    EXPECT_LT(TimeToStop(*agent), 2s);
    EXPECT_EQ(dialog.Starts(), 1u);
    for (auto& connection : queued) {
        EXPECT_EQ(connection->ReadAll(5s), "");
        EXPECT_TRUE(connection->PeerClosed());
    }
    ExpectDialogProcessesGone(dialog);
}

// Ctrl-C pressed again and again while the agent shuts down: every signal
// after the first finds nothing to touch, and the agent ends once, with 0.
TEST(AgentStopRepeatTest, repeated_signals_during_the_shutdown_end_it_once_with_0) {
    EndlessDialog dialog(true);
    auto agent = AgentWithDialog(dialog);
    auto waiting = OpenFileRequest();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Processes().size() == 2; }));
    const pid_t pid = agent->Pid();
    const auto deadline = Clock::now() + 10s;
    while (agent->Running() && Clock::now() < deadline) {
        kill(pid, SIGINT);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(agent->Wait(1s), 0) << agent->Stderr();
    ExpectDialogProcessesGone(dialog);
}

// A stop signal while the agent starts up, sent as soon as its private
// folder appears (one of its first steps, before the settings, the server
// certificate and the ports): the agent ends as stopped, with 0, each time.
TEST(AgentStopDuringStartUpTest, signal_as_soon_as_start_up_has_begun_ends_with_0) {
    for (int run = 0; run < 10; ++run) {
        AgentProcess agent;
        agent.Start(false);
        // Looked for without a pause: the rest of start-up takes milliseconds.
        const auto deadline = Clock::now() + 20s;
        while (!fs::exists(agent.TempFolder()) && Clock::now() < deadline) {
        }
        ASSERT_TRUE(fs::exists(agent.TempFolder())) << "run " << run << ": " << agent.Stderr();
        EXPECT_EQ(agent.Stop(SIGTERM, 10s), 0) << "run " << run << ": " << agent.Stderr();
    }
}

// A start-up that cannot serve: the prepared folders, the line expected on
// standard error, and whether the exit status says failure.
struct StartFailureCase {
    const char* name;
    std::function<void(AgentProcess::Options&)> options;
    std::function<void(const AgentProcess&)> prepare;
    std::function<std::string(const AgentProcess&)> expectedLine;  // empty: any
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class AgentStartFailureTest : public testing::TestWithParam<StartFailureCase> {};

TEST_P(AgentStartFailureTest, ends_with_a_failure_status_and_serves_nothing) {
    const StartFailureCase& c = GetParam();
    AgentProcess::Options options;
    if (c.options) c.options(options);
    AgentProcess agent(options);
    if (c.prepare) c.prepare(agent);
    agent.Start(false);
    const int status = agent.Wait(20s);
    EXPECT_GT(status, 0) << agent.Stderr();
    EXPECT_LT(status, 128) << "ended by a signal";
    const std::string expected = c.expectedLine(agent);
    if (!expected.empty()) {
        EXPECT_EQ(agent.Stderr(), expected + "\n");
    }
    EXPECT_FALSE(PortOpen(kHttpPort));
    EXPECT_FALSE(PortOpen(kHttpsPort));
}

std::string PrivateFolderLine(const fs::path& folder, const std::string& reason) {
    return "quillet: temporary folder " + folder.string() + ": " + reason;
}

constexpr uid_t kNobody = 65534;

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentStartFailureTest,
    testing::Values(StartFailureCase{
                        "private_folder_of_another_user", nullptr,
                        [](const AgentProcess& agent) {
                            fs::create_directory(agent.TempFolder());
                            fs::permissions(agent.TempFolder(), fs::perms::owner_all,
                                            fs::perm_options::replace);
                            ASSERT_EQ(chown(agent.TempFolder().c_str(), kNobody, kNobody), 0)
                                << "needs root";
                        },
                        [](const AgentProcess& agent) {
                            return PrivateFolderLine(agent.TempFolder(), "belongs to another user");
                        }},
                    StartFailureCase{"runtime_folder_missing",
                                     [](AgentProcess::Options& options) {
                                         options.environment["XDG_RUNTIME_DIR"] =
                                             "/nonexistent/runtime";
                                     },
                                     nullptr,
                                     [](const AgentProcess&) {
                                         return PrivateFolderLine("/nonexistent/runtime/quillet-" +
                                                                      std::to_string(getuid()),
                                                                  "No such file or directory");
                                     }},
                    StartFailureCase{"malformed_settings",
                                     [](AgentProcess::Options& options) {
                                         options.settings = "[registry]\nnot a setting\n";
                                     },
                                     nullptr, [](const AgentProcess&) { return std::string(); }},
                    StartFailureCase{"missing_server_certificate",
                                     [](AgentProcess::Options& options) {
                                         options.withServerCertificate = false;
                                     },
                                     nullptr, [](const AgentProcess&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

std::string PortLine(int port) {
    return "quillet: cannot listen on port " + std::to_string(port) + ": Address already in use\n";
}

TEST(AgentPortTest, second_agent_names_both_ports_and_ends_with_0_when_stopped) {
    AgentProcess first;
    first.Start();
    AgentProcess second;
    second.Start(false);
    const std::string bothLines = PortLine(kHttpPort) + PortLine(kHttpsPort);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string text = second.Stderr();
        return Count(text, "cannot listen on port") == 2;
    })) << second.Stderr();
    ASSERT_TRUE(second.WaitForStopSignals());
    EXPECT_TRUE(second.Stderr() == bothLines ||
                second.Stderr() == PortLine(kHttpsPort) + PortLine(kHttpPort))
        << second.Stderr();
    EXPECT_TRUE(second.Running());
    EXPECT_EQ(second.Stop(SIGTERM), 0);
    EXPECT_EQ(HttpRequest(kHttpPort, "GET", "/getLastErr").status, 200);
    EXPECT_EQ(first.Stop(SIGTERM), 0);
}

}  // namespace
