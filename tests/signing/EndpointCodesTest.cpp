// The codes of docs/ENDPOINTS.md, kept true by behaviour: each case sets up
// the agent state (session, store, dialog answer, registry verdict, input
// file), calls one endpoint through the endpoint table and names the code
// the call records. That code must be among those the reference lists for
// the endpoint, and every code the reference lists must come out of some
// case, but the few in kUnreachable.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Dispatch.h"
#include "EndpointReference.h"
#include "OfficeTestSupport.h"
#include "PdfTestSupport.h"
#include "RecordingServer.h"
#include "RegistryTestSupport.h"
#include "SigningFixture.h"
#include "clients/registry/RegistrySettings.h"
#include "kit/x509/TElX509Certificate.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "win/system/WorkBudget.h"

using namespace certstore_test;

namespace {

namespace fs = std::filesystem;

// A session identifier of the right form that is not the current one.
constexpr char kStrangerSession[] = "0123456789abcdef0123456789abcdef";

// Declared ahead so that `TSetUp` can take the fixture before the fixture's definition.
class EndpointCodesTest;

// Prepares one case and gives the body of the request that it then sends.
using TSetUp = std::function<std::string(EndpointCodesTest&)>;

// `path` is the endpoint to call, and `code` is the last error the call must leave behind. `setUp`
// prepares the agent and returns the request body.
struct TCodeCase {
    std::string name;
    std::string path;
    std::string code;
    TSetUp setUp;
};

// googletest uses this to print a parameter, so a failing case shows its name instead of raw
// bytes.
void PrintTo(const TCodeCase& c, std::ostream* os) { *os << c.name; }

// Documented codes that no case here can give, each with the reason.
struct TUnreachableCode {
    std::string path;
    std::string code;
    const char* reason;
};

// The coverage test also requires that each entry here stays listed in the reference and that no
// case produces it.
const std::vector<TUnreachableCode> kUnreachable = {
    {"/fileSign", "100405",
     "the agent's own working copy, just copied to the output, cannot be removed"},
    {"/signAndUpload", "100405",
     "the agent's own working copy, just written by the signer, cannot be read back"},
};

// The state of a fresh agent: the test store (a valid signer, a
// self-signed one that fails validation, one without a key), the scripted
// dialog that cancels until told otherwise, no registry, and a session
// opened by "/getSession".
class EndpointCodesTest : public SigningFixture, public testing::WithParamInterface<TCodeCase> {
public:
    // "self-signed" has its own issuer and fails validation. "bare" is stored without its key.
    void SetUp() override {
        SigningFixture::SetUp();
        store.Add(VietnameseSigner("signer"));
        CertSpec selfSigned = VietnameseSigner("self-signed");
        selfSigned.issuer = "self";
        store.Add(selfSigned);
        CertSpec bare = VietnameseSigner("bare");
        bare.storage = Storage::PemWithoutKey;
        store.Add(bare);
        ::Registry = TRegistrySettings{};
        // Signing endpoints validate certificates against this time, so it must be set before any
        // case runs.
        FileSign.validationTime = Now();               // as the agent's start-up sets it
        // The first three bytes of the reply are the UTF-8 byte-order mark, and the rest is the
        // session identifier.
        session_ = Call("/getSession", "").substr(3);  // after the byte-order mark
    }
    // The registry settings are restored before the recording server is destroyed, because those
    // settings were made from it.
    void TearDown() override {
        budget_.reset();
        ::Registry = savedRegistry_;
        registry_.reset();
        std::string reply;
        RunEndpoint(EndpointTable(), "/getSession", "", reply);  // drops what the case chose
        SigningFixture::TearDown();
    }

    const std::string& Session() const { return session_; }

    // Every call must report an OK status, including the failing ones. Failure shows only in an
    // empty reply and the recorded last error.
    std::string Call(const std::string& path, const std::string& body) {
        std::string reply;
        EXPECT_EQ(RunEndpoint(EndpointTable(), path, body, reply), kStatusOk) << path;
        return reply;
    }
    // A setting call that must succeed.
    void Set(const std::string& path, const std::string& body) {
        const std::string reply = Call(path, body);
        // A non-empty reply counts as success. On failure, the recorded error is printed.
        EXPECT_NE(reply, "") << path << ": " << LastError();
    }

    // The list dialog picks this certificate of the store.
    void Pick(const std::string& name) { dialog.AnswerList(store.Thumbprint(name)); }
    // Chooses the store's certificate for text signing.
    void Choose(const std::string& name) {
        Pick(name);
        Set("/getCertificate", "sessionID=" + session_);
    }
    // The registry answers each question in turn; the last answer repeats.
    void RegistryAnswers(std::vector<std::string> answers) {
        // This replaces any earlier recording server, and the registry settings are pointed at the
        // new one.
        registry_ = std::make_unique<TRecordingServer>(std::move(answers));
        ::Registry = registry_test::SettingsFor(*registry_);
    }
    // Holds the store's certificate without a key for file signing, as a
    // choice made before its key went away: the list dialog offers only
    // certificates with a key.
    void HoldCertificateWithoutKey() {
        // The certificate is loaded from the store's PEM file directly, bypassing the dialog.
        TElX509Certificate certificate;
        ASSERT_EQ(certificate.LoadFromFileAuto(store.CertificateFile("bare").string(), ""), 0);
        FileSign.chosenStore.Add(certificate);
        // Index 0 is the certificate just added only while the chosen store held nothing before.
        FileSign.chosenCertificate = FileSign.chosenStore.Certificates(0);
    }

    // The case's request may do `units` of work, on top of what its signer
    // allows for the size of its input.
    void LimitWork(uint64_t units) { budget_.emplace(units, std::chrono::hours(1)); }

    // Writes the bytes into the case's working folder and returns the full path.
    std::string File(const std::string& name, const std::string& bytes) {
        WriteFile(work_ / name, bytes);
        return (work_ / name).string();
    }
    // A path in the working folder where nothing is written.
    std::string Absent(const std::string& name) const { return (work_ / name).string(); }
    std::string InFolder(const fs::path& name) const { return (work_ / name).string(); }
    std::string Copy(const std::string& sample, const std::string& name) {
        return office_test::CopySample(sample, work_ / name).string();
    }
    // Uses the qpdf command line to encrypt with an empty user password and 256-bit keys, writing
    // to a fresh output path. The test fails if qpdf exits with a nonzero status.
    std::string EncryptedPdf() {
        const std::string plain = File("plain.pdf", MakePdf({{612, 792}}));
        const std::string encrypted = Absent("encrypted.pdf");
        EXPECT_EQ(
            RunCommand("qpdf --encrypt '' owner 256 -- " + Quoted(plain) + " " + Quoted(encrypted)),
            0);
        return encrypted;
    }
    // A Word file that claims a version older than Word 97.
    std::string OldWordFile() {
        const std::string file = Copy("text.doc", "old.doc");
        // Patches the "WordDocument" stream of the copied sample in place.
        office_test::PackageCheck({"patch-ole", file, "WordDocument", "2", "6500"});
        return file;
    }

private:
    TempDir work_;
    TempDir runtime_;
    // Runtime files go into a private temporary folder for the length of the case.
    ScopedEnv runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
    // Both spellings of the proxy variable are cleared while the case runs.
    ScopedEnv lowerProxy_{"http_proxy", std::nullopt};
    ScopedEnv upperProxy_{"HTTP_PROXY", std::nullopt};
    // Captured when the fixture is constructed, before `SetUp` replaces the global registry
    // settings.
    TRegistrySettings savedRegistry_ = ::Registry;
    std::unique_ptr<TRecordingServer> registry_;
    std::string session_;
    // Stays empty unless a case calls `LimitWork`, and is reset first in `TearDown`.
    std::optional<win::TWorkBudget> budget_;
};

// The file kinds of the signers, in the order of a scenario's codes.
enum class TKind { Pdf, Office, Xml };
// The enum's values index `TSignerScenario::codes` and the name arrays in the scenarios. Both must
// keep this order.
constexpr std::array<TKind, 3> kKinds = {TKind::Pdf, TKind::Office, TKind::Xml};

const char* KindName(TKind kind) {
    switch (kind) {
        case TKind::Pdf:
            return "pdf";
        case TKind::Office:
            return "office";
        case TKind::Xml:
            return "xml";
    }
    // Reached only for a value outside the enum.
    return "";
}

// A document of the kind that its signer signs.
std::string Signable(EndpointCodesTest& t, TKind kind) {
    switch (kind) {
        case TKind::Pdf:
            return t.File("contract.pdf", MakePdf({{612, 792}}));
        case TKind::Office:
            return t.Copy("text.docx", "contract.docx");
        case TKind::Xml:
            return t.File("invoice.xml", "<r><a Id=\"a\">x</a><b>y</b></r>");
    }
    return "";
}

// One way a file signer fails, with its code for each kind (none where the
// kind cannot fail that way).
struct TSignerScenario {
    const char* name;
    // Indexed by `TKind`. A null entry means no case is made for that kind.
    std::array<const char*, 3> codes;
    std::function<std::string(EndpointCodesTest&, TKind)> input;  // sets up, gives the file
};

// Built once and shared by every call. The setup lambdas capture nothing, so the same objects
// serve all cases.
const std::vector<TSignerScenario>& SignerScenarios() {
    static const std::vector<TSignerScenario> scenarios = {
        {"missing_input",
         {"100101", "100201", "100301"},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("signer");
             const char* names[] = {"absent.pdf", "absent.docx", "absent.xml"};
             return t.Absent(names[static_cast<int>(kind)]);
         }},
        {"encrypted",
         {"100102", "100202", nullptr},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("signer");
             // Only the Office kind reaches the locked copy, because the XML code of this scenario
             // is null.
             return kind == TKind::Pdf ? t.EncryptedPdf()
                                       : t.Copy("locked-text.docx", "locked.docx");
         }},
        {"not_of_its_kind",
         {"100107", "100207", "100306"},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("signer");
             const char* names[] = {"text.pdf", "text.docx", "text.xml"};
             // Each file has its kind's extension but holds plain text.
             return t.File(names[static_cast<int>(kind)], "Biên bản họp\n");
         }},
        {"older_than_word_97",
         {nullptr, "100206", nullptr},
         [](EndpointCodesTest& t, TKind) {
             t.Pick("signer");
             return t.OldWordFile();
         }},
        {"no_certificate_chosen",
         {"100103", "100203", "100303"},
         [](EndpointCodesTest& t, TKind kind) { return Signable(t, kind); }},
        {"certificate_fails_validation",
         {"100104", "100204", "100304"},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("self-signed");
             return Signable(t, kind);
         }},
        {"registry_refuses",
         {"100105", "100205", "100305"},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("signer");
             // With a single answer, the registry gives this same verdict to every question it is
             // asked.
             t.RegistryAnswers({registry_test::CheckAnswer(2)});
             return Signable(t, kind);
         }},
        {"work_past_its_budget",
         {"100107", "100207", "100306"},
         [](EndpointCodesTest& t, TKind kind) {
             t.Pick("signer");
             const std::string file = Signable(t, kind);
             // The budget covers exactly the input's size in units.
             t.LimitWork(fs::file_size(file));  // a copy of the file and no more
             return file;
         }},
        {"certificate_without_key",
         {"100107", "100207", "100307"},
         [](EndpointCodesTest& t, TKind kind) {
             // No dialog answer is scripted, because the held certificate already stands as the
             // file-signing choice.
             t.HoldCertificateWithoutKey();
             return Signable(t, kind);
         }},
    };
    return scenarios;
}

std::string FileSignBody(EndpointCodesTest& t, const std::string& input,
                         const std::string& output) {
    // `xmlSignType` is left empty and `tagXMLData` is "*" in every file-sign case.
    return "sessionID=" + t.Session() + "&inputFile=" + input + "&outputFile=" + output +
           "&xmlSignType=&tagXMLData=*";
}

std::string SignPdfBody(EndpointCodesTest& t, const std::string& input, const std::string& output) {
    // Signs page 1 at offset (10, 10) with a 100 by 30 box, with no logo and no reason.
    return "sessionID=" + t.Session() + "&inputFile=" + input + "&outputFile=" + output +
           "&logoFile=&reason=&PageIndex=1&OffsetX=10&OffsetY=10&SigWidth=100&SigHeight=30";
}

std::string UploadBody(EndpointCodesTest& t, const std::string& file) {
    return "sessionID=" + t.Session() + "&filePath=" + file;
}

// The signer scenarios through each endpoint that runs the signers.
std::vector<TCodeCase> SignerCases() {
    std::vector<TCodeCase> cases;
    for (const TSignerScenario& scenario : SignerScenarios()) {
        for (const TKind kind : kKinds) {
            const char* code = scenario.codes[static_cast<int>(kind)];
            if (code == nullptr) continue;
            // The scenario's input function and the kind are captured by value in each case's
            // setup.
            const auto input = scenario.input;
            const std::string suffix = std::string(KindName(kind)) + "_" + scenario.name;
            cases.push_back(
                {"fileSign_" + suffix, "/fileSign", code, [input, kind](EndpointCodesTest& t) {
                     return FileSignBody(t, input(t, kind), t.Absent("signed.out"));
                 }});
            cases.push_back(
                {"signAndUpload_" + suffix, "/signAndUpload", code,
                 [input, kind](EndpointCodesTest& t) { return UploadBody(t, input(t, kind)); }});
            // The signPDF case names carry no kind, because PDF is its only kind.
            if (kind == TKind::Pdf) {
                cases.push_back({"signPDF_" + std::string(scenario.name), "/signPDF", code,
                                 [input](EndpointCodesTest& t) {
                                     return SignPdfBody(t, input(t, TKind::Pdf),
                                                        t.Absent("signed.pdf"));
                                 }});
            }
        }
    }
    return cases;
}

// The body does not depend on the agent's state.
TSetUp Body(std::string body) {
    return [body](EndpointCodesTest&) { return body; };
}

TSetUp WithSession(std::string rest) {
    return [rest](EndpointCodesTest& t) { return "sessionID=" + t.Session() + rest; };
}

// The identifier has the right form but is not the current session, so the session guard refuses
// it.
TSetUp StrangerSession(std::string rest = "") {
    return Body(std::string("sessionID=") + kStrangerSession + rest);
}

std::string LongName() { return std::string(97, 'n') + ".pdf"; }  // 101 units

// Each case is named after its endpoint and the path it takes. The name becomes part of the
// generated test name.
std::vector<TCodeCase> EndpointCases() {
    return {
        {"getCertificate_dialog_cancelled", "/getCertificate", "100100", WithSession("")},
        {"getCertificate_registry_refuses", "/getCertificate", "100102",
         [](EndpointCodesTest& t) {
             t.Pick("signer");
             t.RegistryAnswers({registry_test::CheckAnswer(2)});
             return "sessionID=" + t.Session();
         }},
        {"getCertificate_wrong_session", "/getCertificate", "100103", StrangerSession()},
        {"getCertificate_expired_at_the_set_time", "/getCertificate", "100104",
         [](EndpointCodesTest& t) {
             // Moves the validation time far past the signer's validity, so the dialog's choice is
             // rejected as expired.
             t.Set("/setTimeVerify", "sessionID=" + t.Session() + "&timeServer=20990101000000");
             t.Pick("signer");
             return "sessionID=" + t.Session();
         }},

        {"Sign_empty_text", "/Sign", "100200", WithSession("&inData=")},
        {"Sign_bad_escape", "/Sign", "100200",
         [](EndpointCodesTest& t) {
             t.Choose("signer");
             // A percent sign with no hex digits after it cannot be unescaped.
             return "sessionID=" + t.Session() + "&inData=100%";
         }},
        {"Sign_no_certificate_chosen", "/Sign", "100201", WithSession("&inData=abc")},
        {"Sign_registry_refuses_at_signing", "/Sign", "100202",
         [](EndpointCodesTest& t) {
             // The first answer lets the choice through, and the second refuses at signing. That
             // second answer then repeats for any later question.
             t.RegistryAnswers({registry_test::CheckAnswer(0), registry_test::CheckAnswer(2)});
             t.Choose("signer");
             return "sessionID=" + t.Session() + "&inData=abc";
         }},
        {"Sign_certificate_without_key", "/Sign", "100203",
         [](EndpointCodesTest& t) {
             t.Choose("bare");
             return "sessionID=" + t.Session() + "&inData=abc";
         }},
        {"Sign_wrong_session", "/Sign", "100205", StrangerSession("&inData=abc")},

        {"Verify_bad_escape", "/Verify", "100300", WithSession("&inData=ab%G0&signature=AAAA")},
        {"Verify_signature_not_base64", "/Verify", "100302",
         WithSession("&inData=abc&signature=!!!!")},
        {"Verify_wrong_session", "/Verify", "100303",
         StrangerSession("&inData=abc&signature=AAAA")},

        {"getThumprint_no_certificate_chosen", "/getThumprint", "100100", WithSession("")},
        {"getThumprint_wrong_session", "/getThumprint", "100103", StrangerSession()},

        {"OpenFile_dialog_cancelled", "/OpenFile", "100600", Body("")},
        {"SaveFile_dialog_cancelled", "/SaveFile", "100601", Body("")},

        {"fileSign_empty_path", "/fileSign", "100400", WithSession("&inputFile=&outputFile=")},
        {"fileSign_trailing_dot", "/fileSign", "100400",
         [](EndpointCodesTest& t) {
             // The input exists, but its name ends in a dot and has no extension.
             return FileSignBody(t, t.File("report.", "x"), t.Absent("out.pdf"));
         }},
        {"fileSign_unknown_kind", "/fileSign", "100401",
         [](EndpointCodesTest& t) {
             return FileSignBody(t, t.File("notes.txt", "text"), t.Absent("out.txt"));
         }},
        {"fileSign_name_too_long", "/fileSign", "100402",
         [](EndpointCodesTest& t) {
             // The file is never written, so the name-length check must come before any read for
             // this code to appear.
             return FileSignBody(t, t.Absent(LongName()), t.Absent("out.pdf"));
         }},
        {"fileSign_output_folder_missing", "/fileSign", "100406",
         [](EndpointCodesTest& t) {
             t.Pick("signer");
             // The input is signable and the certificate is picked, so only the missing output
             // folder can fail.
             return FileSignBody(t, Signable(t, TKind::Xml), t.InFolder("no/such/out.xml"));
         }},
        {"fileSign_wrong_session", "/fileSign", "100502", StrangerSession()},

        {"signPDF_output_folder_missing", "/signPDF", "100101",
         [](EndpointCodesTest& t) {
             t.Pick("signer");
             return SignPdfBody(t, Signable(t, TKind::Pdf), t.InFolder("no/such/out.pdf"));
         }},
        {"signPDF_wrong_session", "/signPDF", "100900", StrangerSession()},

        {"getCert2SignFile_wrong_session", "/getCert2SignFile", "100700", StrangerSession()},
        {"getCert2SignFile_dialog_cancelled", "/getCert2SignFile", "100701", WithSession("")},
        {"getCert2SignFile_certificate_fails_validation", "/getCert2SignFile", "100701",
         [](EndpointCodesTest& t) {
             t.Pick("self-signed");
             return "sessionID=" + t.Session();
         }},

        {"setUploadInfo_wrong_session", "/setUploadInfo", "101200",
         StrangerSession("&url=http://127.0.0.1/&fileSize=0")},

        {"setTimeVerify_wrong_session", "/setTimeVerify", "101200",
         StrangerSession("&timeServer=20200101000000")},
        {"setTimeVerify_short_time", "/setTimeVerify", "101201",
         WithSession("&timeServer=2020010100000")},

        {"signAndUpload_trailing_dot", "/signAndUpload", "100400",
         [](EndpointCodesTest& t) { return UploadBody(t, t.File("report.", "x")); }},
        {"signAndUpload_odt_is_not_taken", "/signAndUpload", "100401",
         [](EndpointCodesTest& t) { return UploadBody(t, t.Copy("text.odt", "text.odt")); }},
        {"signAndUpload_name_too_long", "/signAndUpload", "100402",
         [](EndpointCodesTest& t) { return UploadBody(t, t.Absent(LongName())); }},
        {"signAndUpload_larger_than_the_limit", "/signAndUpload", "100403",
         [](EndpointCodesTest& t) {
             // A size limit of one byte is smaller than any signable file.
             t.Set("/setUploadInfo", "sessionID=" + t.Session() + "&url=&fileSize=1");
             t.Pick("signer");
             return UploadBody(t, Signable(t, TKind::Xml));
         }},
        {"signAndUpload_no_address", "/signAndUpload", "100404",
         [](EndpointCodesTest& t) {
             // No upload address was ever set for this session.
             t.Pick("signer");
             return UploadBody(t, Signable(t, TKind::Xml));
         }},
        {"signAndUpload_server_unreachable", "/signAndUpload", "100406",
         [](EndpointCodesTest& t) {
             t.Set("/setUploadInfo",
                   "sessionID=" + t.Session() + "&url=" + ClosedPortUrl("/") + "&fileSize=0");
             t.Pick("signer");
             return UploadBody(t, Signable(t, TKind::Xml));
         }},
        {"signAndUpload_wrong_session", "/signAndUpload", "101300", StrangerSession()},
    };
}

// Built once, so the instantiation and the coverage test see the same list of cases.
const std::vector<TCodeCase>& CodeCases() {
    static const std::vector<TCodeCase> cases = [] {
        std::vector<TCodeCase> all = EndpointCases();
        for (TCodeCase& c : SignerCases()) all.push_back(std::move(c));
        return all;
    }();
    return cases;
}

// Returns the codes of the first matching entry. For a missing path, it records a non-fatal
// failure and returns an empty set, which makes the membership check fail as well.
std::set<std::string> DocumentedCodes(const std::string& path) {
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        if (endpoint.path == path) return endpoint.codes;
    }
    ADD_FAILURE() << path << " is not in the reference";
    return {};
}

TEST_P(EndpointCodesTest, records_its_documented_code) {
    const TCodeCase& c = GetParam();
    const std::string body = c.setUp(*this);
    // An `ASSERT` inside a setup helper only returns from that helper, so this stops the case
    // instead of sending a half-prepared request.
    ASSERT_FALSE(HasFatalFailure());
    // A handler that records nothing would leave "before" in place and fail the code check.
    LastErrorText.Set(u"before");
    EXPECT_EQ(Call(c.path, body), "");
    EXPECT_EQ(LastError(), c.code);
    EXPECT_TRUE(DocumentedCodes(c.path).count(c.code))
        << c.path << " records " << c.code << ", which the reference does not list";
}

// Case names become test names, so they must be unique and consist only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EndpointCodesTest, testing::ValuesIn(CodeCases()),
                         [](const auto& info) { return info.param.name; });

// Every code the reference lists comes out of some case above, but those
// of kUnreachable, which none gives.
TEST(EndpointCodesCoverageTest, every_documented_code_has_a_case) {
    // Collects every (path, code) pair that some case produces.
    std::set<std::pair<std::string, std::string>> given;
    for (const TCodeCase& c : CodeCases()) given.emplace(c.path, c.code);
    std::set<std::pair<std::string, std::string>> unreachable;
    for (const TUnreachableCode& u : kUnreachable) unreachable.emplace(u.path, u.code);

    std::set<std::pair<std::string, std::string>> documented;
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        // An endpoint's session code, when it has one, must be among its listed codes.
        if (!endpoint.guardCode.empty()) {
            EXPECT_TRUE(endpoint.codes.count(endpoint.guardCode))
                << endpoint.path << ": the session code is not in its list";
        }
        for (const std::string& code : endpoint.codes) {
            documented.emplace(endpoint.path, code);
            // A code listed as unreachable must have no case. Once a case produces it, its
            // `kUnreachable` entry has to go.
            if (unreachable.count({endpoint.path, code})) {
                EXPECT_FALSE(given.count({endpoint.path, code}))
                    << endpoint.path << " " << code << " has a case: take it off kUnreachable";
            } else {
                EXPECT_TRUE(given.count({endpoint.path, code}))
                    << endpoint.path << " " << code << ": no case gives it";
            }
        }
    }
    // Each unreachable entry must still be a documented code of its endpoint.
    for (const auto& entry : unreachable) {
        EXPECT_TRUE(documented.count(entry)) << entry.first << " " << entry.second;
    }
}

}  // namespace
