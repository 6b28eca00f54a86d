// File-signing requests that name files a hostile page could pick: inputs
// and logos that are not regular files or never end, outputs that are not
// regular files, and an agent killed in the middle of a large signing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FileSignAgent.h"
#include "support/HttpTestClient.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above any answer of these requests, far below a hang.
constexpr auto kAnswerDeadline = 30s;

struct NodeState {
    mode_t type = 0;
    dev_t device = 0;
    bool operator==(const NodeState&) const = default;
};

NodeState StateOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    return {static_cast<mode_t>(status.st_mode & S_IFMT), status.st_rdev};
}

// A listening Unix socket at `path`; the descriptor stays open with the test.
int MakeSocketNode(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RefusedCase {
    const char* name;
    fs::path input;
    const char* xmlSignType;
    const char* code;
};

class HostileFilesTest : public FileSignAgentTest {
protected:
    void TearDown() override {
        for (const int fd : sockets_) ::close(fd);
        FileSignAgentTest::TearDown();
    }

    fs::path Write(const std::string& name, const std::string& bytes) {
        WriteFile(work_ / name, bytes);
        return work_ / name;
    }
    fs::path Fifo(const std::string& name) {
        const fs::path path = work_ / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return path;
    }
    // A character device like /dev/null, made in the test's own folder;
    // none when the test may not make devices.
    std::optional<fs::path> CharDevice(const std::string& name) {
        const fs::path path = work_ / name;
        if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) return std::nullopt;
        return path;
    }
    fs::path Socket(const std::string& name) {
        const fs::path path = work_ / name;
        const int fd = MakeSocketNode(path);
        EXPECT_GE(fd, 0) << path;
        sockets_.push_back(fd);
        return path;
    }

    std::string SignPdfBody(const fs::path& input, const fs::path& output,
                            const std::string& logo = "") {
        return "sessionID=" + session_ + "&inputFile=" + input.string() +
               "&outputFile=" + output.string() + "&logoFile=" + logo +
               "&reason=test&PageIndex=1&OffsetX=10&OffsetY=10&SigWidth=200&SigHeight=50";
    }

    // The request log's entries for POST `path` so far.
    size_t LoggedPosts(const std::string& path) const {
        const std::string log = ReadFile(agent_->TempFolder() / RequestLogName(agent_->Pid()));
        const std::string entry = "Method: POST | URL: " + path + "\n";
        size_t count = 0;
        for (size_t at = log.find(entry); at != std::string::npos; at = log.find(entry, at + 1)) {
            ++count;
        }
        return count;
    }

    // Sends one request and, once the agent has taken it (its entry is in
    // the request log), has another client served; returns the request's
    // answer.
    HttpAnswer AnswerWhileAnotherIsServed(const std::string& path, const std::string& body) {
        const size_t logged = LoggedPosts(path);
        auto hostile = TestConnection::Plain(kHttpPort);
        hostile->Send(RawRequest("POST", path, body, false));
        const auto deadline = std::chrono::steady_clock::now() + kAnswerDeadline;
        while (LoggedPosts(path) == logged && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_GT(LoggedPosts(path), logged) << "the agent never took the request";
        const HttpAnswer other = HttpRequest(kHttpPort, "GET", "/getLastErr");
        EXPECT_EQ(other.status, 200) << "another client was not served";
        return hostile->ReadAnswer(kAnswerDeadline);
    }

    // Each case is refused with its code within seconds, nothing written,
    // and another client is served meanwhile.
    void ExpectRefusedAtOnce(const std::vector<RefusedCase>& cases) {
        for (const RefusedCase& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path output = work_ / ("signed-" + c.input.filename().string());
            const auto start = std::chrono::steady_clock::now();
            const HttpAnswer answer = AnswerWhileAnotherIsServed(
                "/fileSign", FileSignBody(c.input, output, c.xmlSignType));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            std::cout << c.name << ": answered in " << took.count() << " s, agent peak "
                      << agent_->PeakMemoryKb() / 1024 << " MiB\n";
            ASSERT_EQ(answer.status, 200) << "no answer";
            EXPECT_EQ(answer.body, "");
            EXPECT_EQ(LastError(), c.code);
            EXPECT_FALSE(fs::exists(output));
            // libxml2 alone takes minutes; a loaded machine takes the scan
            // in well under a second.
            EXPECT_LT(took.count(), 15.0);
        }
    }

    std::vector<int> sockets_;
};

struct InputCase {
    const char* name;
    const char* endpoint;  // "/fileSign", "/signPDF" or "/signAndUpload"
    const char* input;     // "fifo", "zero" (a link to /dev/zero) or "folder"
    const char* extension;
    const char* code;
};

// Nothing that is not a regular file is read as an input: the request
// answers its code at once, and the agent serves others meanwhile.
TEST_F(HostileFilesTest, inputs_that_are_not_regular_files_are_refused_at_once) {
    const std::vector<InputCase> cases = {
        {"pipe as pdf", "/fileSign", "fifo", "pdf", "100101"},
        {"pipe as xml", "/fileSign", "fifo", "xml", "100301"},
        {"pipe as docx", "/fileSign", "fifo", "docx", "100201"},
        {"device as pdf", "/fileSign", "zero", "pdf", "100101"},
        {"device as xml", "/fileSign", "zero", "xml", "100301"},
        {"device as xlsx", "/fileSign", "zero", "xlsx", "100201"},
        {"folder as pdf", "/fileSign", "folder", "pdf", "100101"},
        {"pipe to signPDF", "/signPDF", "fifo", "pdf", "100101"},
        {"device to signPDF", "/signPDF", "zero", "pdf", "100101"},
        {"pipe to upload", "/signAndUpload", "fifo", "pdf", "100101"},
        {"device to upload", "/signAndUpload", "zero", "xml", "100301"},
        {"pipe docx to upload", "/signAndUpload", "fifo", "docx", "100201"},
    };
    int index = 0;
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "in" + std::to_string(index++) + "." + c.extension;
        fs::path input = work_ / name;
        if (std::string(c.input) == "fifo") input = Fifo(name);
        if (std::string(c.input) == "zero") fs::create_symlink("/dev/zero", input);
        if (std::string(c.input) == "folder") fs::create_directory(input);
        const fs::path output = work_ / ("out." + std::string(c.extension));

        const std::string path = c.endpoint;
        const std::string body = path == "/fileSign" ? FileSignBody(input, output)
                                 : path == "/signPDF"
                                     ? SignPdfBody(input, output)
                                     : "sessionID=" + session_ + "&filePath=" + input.string();
        const HttpAnswer answer = AnswerWhileAnotherIsServed(path, body);
        ASSERT_EQ(answer.status, 200) << "no answer: the agent hangs on the input";
        EXPECT_EQ(answer.body, "");
        EXPECT_EQ(LastError(), c.code);
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(NewTemporaryFiles(), std::set<std::string>{});
    }
}

// A JFIF logo larger than any stamp needs, with the bytes of an image.
std::string HugeJfifLogo() {
    std::string logo("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    logo += std::string("\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03", 10);
    std::mt19937 bytes(7);
    while (logo.size() < 6 * 1024 * 1024) logo.push_back(static_cast<char>(bytes() & 0xFF));
    return logo + "\xFF\xD9";
}

// A logo that cannot be read as a small regular file is a logo that cannot
// be opened: the stamp goes without it and the signing succeeds at once.
TEST_F(HostileFilesTest, logos_that_are_not_small_regular_files_are_left_out) {
    const fs::path input = Write("in.pdf", SamplePdf());
    fs::create_directory(work_ / "folder.jpg");
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"pipe", Fifo("logo-pipe.jpg")},
        {"endless device", "/dev/zero"},
        {"folder", work_ / "folder.jpg"},
        {"larger than a stamp needs", Write("huge.jpg", HugeJfifLogo())},
    };
    int index = 0;
    for (const auto& [name, logo] : cases) {
        SCOPED_TRACE(name);
        const std::string before = agent_->Stdout();
        const fs::path output = work_ / ("out" + std::to_string(index++) + ".pdf");
        const HttpAnswer answer =
            AnswerWhileAnotherIsServed("/signPDF", SignPdfBody(input, output, logo.string()));
        ASSERT_EQ(answer.status, 200) << "no answer: the agent hangs on the logo";
        EXPECT_EQ(answer.body, kBom + output.string()) << LastError();
        EXPECT_TRUE(PdfSignatureValid(output));
        EXPECT_LT(fs::file_size(output), 1024u * 1024u);  // no logo inside
        EXPECT_NE(agent_->Stdout().find("Unable to open file", before.size()), std::string::npos);
    }
}

struct OutputCase {
    const char* name;
    const char* endpoint;
    const char* extension;
    const char* code;
};

// An output that exists and is not a regular file is refused with the copy
// failure and stays what it was; a link at the output is replaced, and what
// it names is kept.
TEST_F(HostileFilesTest, outputs_that_are_not_regular_files_are_left_untouched) {
    const fs::path pdf = Write("in.pdf", SamplePdf());
    const fs::path xml = Write("in.xml", SampleXml());
    const std::vector<OutputCase> endpoints = {{"fileSign pdf", "/fileSign", "pdf", "100406"},
                                               {"fileSign xml", "/fileSign", "xml", "100406"},
                                               {"signPDF", "/signPDF", "pdf", "100101"}};
    std::vector<std::pair<std::string, std::function<std::optional<fs::path>(std::string)>>> nodes =
        {
            {"pipe", [&](const std::string& n) { return std::optional(Fifo(n)); }},
            {"socket", [&](const std::string& n) { return std::optional(Socket(n)); }},
            {"folder",
             [&](const std::string& n) {
                 fs::create_directory(work_ / n);
                 WriteFile(work_ / n / "kept", "kept");
                 return std::optional(work_ / n);
             }},
            {"character device", [&](const std::string& n) { return CharDevice(n); }},
        };
    int index = 0;
    for (const auto& [kind, make] : nodes) {
        for (const OutputCase& c : endpoints) {
            SCOPED_TRACE(kind + " at the output of " + c.name);
            const std::optional<fs::path> output =
                make("node" + std::to_string(index++) + "." + c.extension);
            if (!output) {
                std::cout << "skipped: this user may not make device nodes\n";
                continue;
            }
            const NodeState before = StateOf(*output);
            const fs::path input = std::string(c.extension) == "xml" ? xml : pdf;
            const std::string body = std::string(c.endpoint) == "/fileSign"
                                         ? FileSignBody(input, *output)
                                         : SignPdfBody(input, *output);
            const HttpAnswer answer = AnswerWhileAnotherIsServed(c.endpoint, body);
            ASSERT_EQ(answer.status, 200);
            EXPECT_EQ(answer.body, "");
            EXPECT_EQ(LastError(), c.code);
            EXPECT_EQ(StateOf(*output), before) << "the node was replaced";
            if (kind == "folder") {
                EXPECT_EQ(ReadFile(*output / "kept"), "kept");
            }
        }
    }

    WriteFile(work_ / "named.pdf", "keep me");
    fs::create_symlink(work_ / "named.pdf", work_ / "link.pdf");
    ASSERT_EQ(AnswerWhileAnotherIsServed("/fileSign", FileSignBody(pdf, work_ / "link.pdf")).body,
              kBom + (work_ / "link.pdf").string());
    EXPECT_FALSE(fs::is_symlink(work_ / "link.pdf"));
    EXPECT_TRUE(PdfSignatureValid(work_ / "link.pdf"));
    EXPECT_EQ(ReadFile(work_ / "named.pdf"), "keep me");
}

// `base` with an unreferenced stream of `padding` bytes appended as an
// incremental update: a valid PDF of about that size.
std::string PaddedPdf(const std::string& base, size_t padding) {
    std::smatch found;
    const std::regex startxref("startxref\n([0-9]+)\n%%EOF\n$");
    if (!std::regex_search(base, found, startxref)) throw std::runtime_error("no startxref");
    const std::string previous = found[1];
    std::string data(padding, '\0');
    std::mt19937 bytes(11);
    for (char& byte : data) byte = static_cast<char>(bytes() & 0xFF);
    std::string pdf = base;
    const size_t offset = pdf.size();
    pdf += "6 0 obj\n<< /Length " + std::to_string(padding) + " >>\nstream\n" + data +
           "\nendstream\nendobj\n";
    const size_t xref = pdf.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
    pdf += "xref\n6 1\n" + std::string(entry) + "trailer\n<< /Size 7 /Root 1 0 R /Prev " +
           previous + " /ID [<00112233445566778899AABBCCDDEEFF> " +
           "<00112233445566778899AABBCCDDEEFF>] >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
    return pdf;
}

// What the agent holds open: the target of each of its descriptors, with
// whether it is open for writing.
std::vector<std::pair<std::string, bool>> OpenFiles(pid_t pid) {
    std::vector<std::pair<std::string, bool>> files;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(folder, gone)) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string line;
        int flags = 0;
        while (std::getline(info, line)) {
            if (line.rfind("flags:", 0) == 0) flags = std::stoi(line.substr(6), nullptr, 8);
        }
        files.emplace_back(target.string(), (flags & O_ACCMODE) != O_RDONLY);
    }
    return files;
}

bool Within(const std::string& file, const fs::path& folder) {
    return file.rfind(folder.string() + "/", 0) == 0;
}

using OpenFileList = std::vector<std::pair<std::string, bool>>;

struct CrashCase {
    const char* name;
    // True at the moment to kill, from what the agent holds open.
    std::function<bool(const OpenFileList&)> moment;
};

// Kills a process at a moment of its work: each time it reads a file of the
// watched folders, the read waits (a fanotify permission event) while the
// gate looks at what the process holds open, and the process is killed
// there when `moment` holds. Reads by other processes go on at once.
class KillGate {
public:
    KillGate(pid_t pid, std::function<bool(const OpenFileList&)> moment)
        : pid_(pid), moment_(std::move(moment)) {
        fanotify_ =
            ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    }
    ~KillGate() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fanotify_ >= 0) ::close(fanotify_);  // any read still held goes on
    }
    // False when the kernel or the test's rights offer no permission events.
    bool Watch(const std::vector<fs::path>& folders) {
        if (fanotify_ < 0) return false;
        for (const fs::path& folder : folders) {
            if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_ACCESS_PERM | FAN_EVENT_ON_CHILD,
                                AT_FDCWD, folder.c_str()) != 0) {
                return false;
            }
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // Waits until the process was killed at the moment.
    bool Killed(std::chrono::seconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!killed_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return killed_;
    }

private:
    void Run() {
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop_) {
            pollfd ready{fanotify_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const ssize_t length = ::read(fanotify_, buffer, sizeof buffer);
            if (length <= 0) continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (ssize_t left = length; FAN_EVENT_OK(event, left);
                 event = FAN_EVENT_NEXT(event, left)) {
                if (!killed_ && event->pid == pid_ && moment_(OpenFiles(pid_))) {
                    ::kill(pid_, SIGKILL);  // before its read goes on
                    killed_ = true;
                }
                const fanotify_response response{event->fd, FAN_ALLOW};
                (void)!::write(fanotify_, &response, sizeof response);
                ::close(event->fd);
            }
        }
    }

    const pid_t pid_;
    const std::function<bool(const OpenFileList&)> moment_;
    int fanotify_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> killed_{false};
    std::thread thread_;
};

// The crash test runs on a file system with unnamed files, and on one
// without them, where the agent writes under stand-in names.
class HostileFilesCrashTest : public HostileFilesTest, public ::testing::WithParamInterface<bool> {
protected:
    static bool UnnamedFiles() { return GetParam(); }
    std::map<std::string, std::string> AgentEnvironment() const override {
        if (UnnamedFiles()) return {};
        return {{"LD_PRELOAD", QUILLET_NO_UNNAMED_FILES_LIBRARY}};
    }
};

bool IsStandIn(const std::string& file) {
    return fs::path(file).filename().string().rfind(".quillet-copy-", 0) == 0;
}

// kill -9 in the middle of a large signing, then a restart: neither the
// output's folder nor the private temporary folder keeps a stray file, the
// old output keeps its bytes, and the request logs stay.
TEST_P(HostileFilesCrashTest, a_crash_during_a_large_signing_leaves_nothing_after_a_restart) {
    const std::string big = PaddedPdf(SamplePdf(), 50 * 1024 * 1024);
    const fs::path input = Write("big.pdf", big);
    const fs::path output = Write("signed.pdf", "the old output");
    const fs::path temp = agent_->TempFolder();
    const std::vector<CrashCase> cases = {
        {"while the working copy is signed",
         [&](const auto& files) {
             for (const auto& [file, writing] : files) {
                 const std::string name = fs::path(file).filename().string();
                 if (Within(file, temp) && writing && name.rfind("s", 0) == 0 &&
                     name != RequestLogName(agent_->Pid())) {
                     return true;
                 }
             }
             return false;
         }},
        {"while the output is written",
         [&](const auto& files) {
             for (const auto& [file, writing] : files) {
                 // Without unnamed files, once the stand-in has its name.
                 if (Within(file, work_.Path()) && writing && (UnnamedFiles() || IsStandIn(file)))
                     return true;
             }
             return false;
         }},
    };
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent reads the input into its working copy, and the working
        // copy into the output: each read is a point to stop it at.
        KillGate gate(agent_->Pid(), c.moment);
        const bool gated = gate.Watch({work_.Path(), temp});
        auto connection = TestConnection::Plain(kHttpPort);
        connection->Send(RawRequest("POST", "/fileSign", FileSignBody(input, output), false));
        bool caught = gated && gate.Killed(120s);
        // Without permission events (no rights for fanotify), the moment is
        // looked for from outside; it lasts long enough on an idle machine.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!gated && !caught && std::chrono::steady_clock::now() < deadline) {
            caught = c.moment(OpenFiles(agent_->Pid()));
            if (!caught) std::this_thread::sleep_for(200us);
        }
        ASSERT_TRUE(caught) << "the signing never reached the moment";
        const pid_t crashed = agent_->Pid();
        ASSERT_NE(agent_->Stop(SIGKILL), -1);
        ASSERT_FALSE(NewTemporaryFiles().empty()) << "the crash left nothing to clear up";
        if (!UnnamedFiles() && std::string(c.name) == "while the output is written") {
            bool standIn = false;
            for (const auto& entry : fs::directory_iterator(work_.Path())) {
                standIn = standIn || IsStandIn(entry.path().string());
            }
            ASSERT_TRUE(standIn) << "no stand-in beside the output to clear up";
        }

        RestartAgent();
        EXPECT_EQ(NewTemporaryFiles(), std::set<std::string>{});
        EXPECT_TRUE(fs::exists(temp / RequestLogName(crashed))) << "a log was removed";
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_.Path())) {
            names.insert(entry.path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"big.pdf", "signed.pdf"}));
        EXPECT_EQ(ReadFile(output), "the old output");
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HostileFilesCrashTest, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "with_unnamed_files" : "without_unnamed_files";
                         });

}  // namespace

namespace {

// Runs hostile_packages.py for each of `kinds`, side by side, writing
// KIND.EXTENSION into `folder`; false when one fails.
bool MakeHostilePackages(const fs::path& folder,
                         const std::vector<std::pair<std::string, std::string>>& kinds) {
    std::vector<std::future<int>> runs;
    for (const auto& [kind, extension] : kinds) {
        const std::string command = "python3 '" QUILLET_HOSTILE_PACKAGES "' " + kind + " '" +
                                    (folder / (kind + "." + extension)).string() + "'";
        runs.push_back(
            std::async(std::launch::async, [command] { return std::system(command.c_str()); }));
    }
    bool made = true;
    for (auto& run : runs) made = run.get() == 0 && made;
    return made;
}

std::string ManyAttributes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

}  // namespace

// libxml2 compares an element's attributes pairwise: such documents are
// refused with the signer's parse code within seconds, and others are
// served meanwhile.
TEST_F(HostileFilesTest, documents_with_an_element_of_200000_attributes_are_answered_at_once) {
    const fs::path xml = Write("attributes.xml", "<r" + ManyAttributes(200000) + "/>");
    ASSERT_TRUE(MakeHostilePackages(work_.Path(), {{"docx-rels-attributes", "docx"}}));
    ExpectRefusedAtOnce({{"xml", xml, "", "100306"},
                         {"xades", xml, "1", "100306"},
                         {"docx", work_ / "docx-rels-attributes.docx", "", "100207"}});
}

// UTF-7 writes "=" as "+AD0-": read as bytes, such a document shows no
// attribute, while libxml2 decodes and compares them all. Its encoding is
// refused at once.
TEST_F(HostileFilesTest, documents_in_utf7_are_refused_at_once) {
    std::string attributes;
    for (size_t i = 0; i < 300000; ++i) attributes += " a" + std::to_string(i) + "+AD0-\"\"";
    const fs::path xml =
        Write("utf7.xml", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r" + attributes + "/>");
    ASSERT_TRUE(MakeHostilePackages(work_.Path(), {{"docx-rels-utf7", "docx"}}));
    ExpectRefusedAtOnce(
        {{"xml", xml, "", "100306"}, {"docx", work_ / "docx-rels-utf7.docx", "", "100207"}});
}

// Documents in UTF-16 and ISO-8859-1 are read in their encoding and sign.
TEST_F(HostileFilesTest, documents_in_utf16_and_latin1_sign_and_verify) {
    const std::string utf16 = Utf16Le(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r a=\"1\" b=\"2\" c=\"3\">Ha Noi</r>");
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a=\"caf\xE9\">na\xEFve</r>";
    for (const auto& [name, bytes] :
         {std::pair{"utf16.xml", utf16}, std::pair{"latin1.xml", latin1}}) {
        SCOPED_TRACE(name);
        const fs::path input = Write(name, bytes);
        const fs::path output = work_ / (std::string("signed-") + name);
        const HttpAnswer answer =
            AnswerWhileAnotherIsServed("/fileSign", FileSignBody(input, output));
        ASSERT_EQ(answer.status, 200) << "no answer";
        EXPECT_NE(answer.body, "") << LastError();
        EXPECT_TRUE(XmlSignatureValid(output));
    }
}

// Parts read whole stop at their limit, whatever the archive declares;
// memory stays far below what the parts inflate to.
TEST_F(HostileFilesTest, office_parts_that_inflate_to_gigabytes_are_refused_in_bounded_memory) {
    const std::vector<std::pair<std::string, std::string>> kinds = {{"docx-rels", "docx"},
                                                                    {"docx-content-types", "docx"},
                                                                    {"odt-mimetype", "odt"},
                                                                    {"odt-content", "odt"},
                                                                    {"doc-stream", "doc"}};
    ASSERT_TRUE(MakeHostilePackages(work_.Path(), kinds));
    const long idleKb = agent_->PeakMemoryKb();
    for (const auto& [kind, extension] : kinds) {
        SCOPED_TRACE(kind);
        const fs::path input = work_ / (kind + "." + extension);
        const fs::path output = work_ / ("signed." + extension);
        const auto start = std::chrono::steady_clock::now();
        // Inflating 256 MiB takes well under a second on an idle machine,
        // many on a loaded one; the handler lock holds other requests
        // meanwhile, so none is sent alongside.
        const HttpAnswer answer = PostWithin("/fileSign", FileSignBody(input, output), 120s);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << kind << ": answered in " << took.count() << " s\n";
        ASSERT_EQ(answer.status, 200) << "no answer";
        EXPECT_EQ(answer.body, "");
        EXPECT_EQ(LastError(), "100207");
        EXPECT_FALSE(fs::exists(output));
        EXPECT_EQ(NewTemporaryFiles(), std::set<std::string>{});
    }
    // A part is read up to 256 MiB; each part here inflates to 512 MiB or
    // more, and the compound file's streams say 400 MB together.
    const long peakKb = agent_->PeakMemoryKb();
    std::cout << "agent peak memory: idle " << idleKb / 1024 << " MiB, after the parts "
              << peakKb / 1024 << " MiB\n";
    EXPECT_LT(peakKb - idleKb, 400L * 1024);
}
