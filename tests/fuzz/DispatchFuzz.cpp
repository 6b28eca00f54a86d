// Feeds the dispatcher through the real endpoint table with a valid session
// and a chosen file-signing certificate, so that fuzzed requests get past
// the session guard and fuzzed documents reach every file signer.
//
// The first byte chooses the work:
//   below 128: an endpoint of the table (or an unknown path); the rest is
//              the request body, after this run's session identifier (a
//              fuzzed sessionID given later in the body wins);
//   128 on:    a document kind of kDocumentKinds; the rest is the file that
//              its endpoint signs.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "Dispatch.h"
#include "common/AgentState.h"
#include "common/Settings.h"
#include "common/TextUtils.h"
#include "kit/x509/TElX509Certificate.h"
#include "signing/CertificateDetails.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kFirstDocumentSelector = 128;

struct TDocumentKind {
    const char* endpoint;
    const char* extension;
    const char* extra;  // more parameters after inputFile and outputFile
};

constexpr std::array<TDocumentKind, 12> kDocumentKinds{{
    {"/fileSign", "pdf", ""},
    {"/signPDF", "pdf", "&reason=fuzz&PageIndex=2&OffsetX=10&OffsetY=10&SigWidth=200&SigHeight=40"},
    {"/fileSign", "xml", "&xmlSignType=0&tagXMLData=*"},
    {"/fileSign", "xml", "&xmlSignType=1&tagXMLData=Data"},
    {"/fileSign", "docx", ""},
    {"/fileSign", "xlsx", ""},
    {"/fileSign", "doc", ""},
    {"/fileSign", "xls", ""},
    {"/fileSign", "odt", ""},
    {"/signAndUpload", "pdf", ""},
    {"/signAndUpload", "xml", ""},
    {"/signAndUpload", "docx", ""},
}};

// The run's folder, removed when the run ends normally; scripts/fuzz
// removes the folder it made around the run in every case.
fs::path Folder;
std::unique_ptr<TElX509Certificate> Signer;

void RemoveFolder() {
    std::error_code ignored;
    fs::remove_all(Folder, ignored);
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A dialog program that picks `thumbprint` in the certificate list and
// cancels every other dialog.
fs::path MakeDialog(const std::string& thumbprint) {
    const fs::path program = Folder / "dialog.sh";
    std::ofstream(program) << "#!/bin/sh\n[ \"$1\" = --list ] && echo " << thumbprint
                           << " && exit 0\nexit 1\n";
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::replace);
    return program;
}

// A self-signed P-256 signer in the store's MY folder, trusted through
// ROOT, so that the certificate step and its validation pass.
void MakeStore(const fs::path& store) {
    fs::create_directories(store / "MY");
    fs::create_directories(store / "ROOT");
    fs::create_directories(store / "CA");
    const fs::path certificate = store / "MY" / "fuzz.pem";
    const fs::path key = store / "MY" / "fuzz.key";
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 "
        "-subj '/C=VN/CN=Fuzz Signer' -addext keyUsage=critical,digitalSignature "
        "-keyout " +
        Quoted(key) + " -out " + Quoted(certificate) + " 2>/dev/null");
    fs::copy_file(certificate, store / "ROOT" / "fuzz.pem");
    Signer = std::make_unique<TElX509Certificate>();
    if (Signer->LoadFromFileAuto(certificate.string(), "") != 0 ||
        Signer->LoadKeyFromFileAuto(key.string(), "") != 0) {
        throw std::runtime_error("cannot load the fuzz signer");
    }
}

// The signer's SHA-1 thumbprint as the certificate list shows it.
std::string SignerThumbprint() {
    const win::PCCERT_CONTEXT context = Signer->CertHandle();
    return CertThumbprintHex(context->pbCertEncoded, context->cbCertEncoded);
}

std::string SessionId() { return WideToUtf8(Session.sessionId.Text()); }

// A session that passes the guard, a certificate chosen in the dialog and
// one chosen for file signing, whatever the previous input did to them.
void OpenSessionAndChooseSigner(const std::vector<TEndpoint>& table) {
    std::string reply;
    if (Session.sessionId.Text().empty() || Session.expiry - std::time(nullptr) < 60) {
        RunEndpoint(table, "/getSession", "", reply);
    }
    if (SelectedCert.certificate == nullptr) {
        RunEndpoint(table, "/getCertificate", "sessionID=" + SessionId(), reply);
    }
    if (FileSign.chosenStore.Count() == 0) FileSign.chosenStore.Add(*Signer, true);
    FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);
    FileSign.validationTime = static_cast<int64_t>(std::time(nullptr));
}

std::string DocumentBody(const TDocumentKind& kind, const uint8_t* data, size_t size) {
    const fs::path input = Folder / (std::string("document.") + kind.extension);
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::string session = "sessionID=" + SessionId();
    if (std::string(kind.endpoint) == "/signAndUpload")
        return session + "&filePath=" + input.string();
    const fs::path output = Folder / (std::string("signed.") + kind.extension);
    return session + "&inputFile=" + input.string() + "&outputFile=" + output.string() + kind.extra;
}

void CheckAnswer(int status, const std::string& reply) {
    if (status != 200 && status != 404) __builtin_trap();
    if (status == 404 && !reply.empty()) __builtin_trap();
}

}  // namespace

// The handlers reach dialogs, the certificate store and the temporary
// folder: keep all of them inside a folder of the fuzzer's own, where the
// certificate dialog picks the fuzz signer and every other dialog is
// cancelled at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 0;
    Folder = pattern;
    std::atexit(RemoveFolder);
    setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
    setenv("HOME", Folder.c_str(), 1);
    TAgentSettings settings;
    settings.storeDir = (Folder / "certstore").string();
    MakeStore(settings.storeDir);
    settings.dialogProgram = MakeDialog(SignerThumbprint()).string();
    InstallSettings(settings);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& table = EndpointTable();
    OpenSessionAndChooseSigner(table);
    std::string path, body;
    if (data[0] < kFirstDocumentSelector) {
        const size_t row = data[0] % (table.size() + 1);
        path = row < table.size() ? std::string(table[row].path) : "/unknown";
        body = "sessionID=" + SessionId() + "&" +
               std::string(reinterpret_cast<const char*>(data + 1), size - 1);
        ParseRequestParams(body);
    } else {
        const TDocumentKind& kind =
            kDocumentKinds[(data[0] - kFirstDocumentSelector) % kDocumentKinds.size()];
        path = kind.endpoint;
        body = DocumentBody(kind, data + 1, size - 1);
    }
    std::string reply;
    CheckAnswer(RunEndpoint(table, path, body, reply), reply);
    return 0;
}
