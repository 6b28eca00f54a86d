// A personal store as users have it: the signer in a PKCS #12 file without
// a password beside protected PKCS #12 files. Only the user's choice of a
// certificate asks for a password, once per locked file; the signings
// after it never do.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileSignAgent.h"

namespace {

namespace fs = std::filesystem;

constexpr char kColleaguePassword[] = "mật khẩu của đồng nghiệp";
constexpr char kOwnPassword[] = "mật khẩu của tôi";
constexpr int kSignings = 10;

std::string Shell(const std::string& command) {
    int status = 0;
    const std::string output = CommandOutput(command, &status);
    if (status != 0) throw std::runtime_error(command + ": " + output);
    return output;
}

class LockedPkcs12Test : public FileSignAgentTest {
protected:
    static void SetUpTestSuite() {
        FileSignAgentTest::SetUpTestSuite();
        const fs::path pki = Pki();
        const fs::path my = StoreFolder() / "MY";
        // The signer moves into good.p12, which needs no password.
        Shell("openssl pkcs12 -export -passout pass: -in " + Quoted(pki / "signer.pem") +
              " -inkey " + Quoted(pki / "signer.key") + " -out " + Quoted(my / "good.p12"));
        fs::remove(my / "signer.pem");
        fs::remove(my / "signer.key");
        // locked.p12: a colleague's, whose password the user never gives;
        // mine.p12: the user's own second certificate, with a password.
        Issue("colleague", "Người Đồng Nghiệp", 21, my / "locked.p12", kColleaguePassword);
        Issue("mine", "Người Ký Thứ Hai", 22, my / "mine.p12", kOwnPassword);
    }

    static fs::path Pki() { return StoreFolder().parent_path(); }

    // A certificate of the test CA with its key, in a protected PKCS #12 file.
    static void Issue(const std::string& name, const std::string& commonName, int serial,
                      const fs::path& file, const std::string& password) {
        const fs::path pki = Pki();
        Shell("openssl req -new -newkey rsa:2048 -nodes -utf8 -subj '/C=VN/O=Quillet/CN=" +
              commonName + "' -keyout " + Quoted(pki / (name + ".key")) + " -out " +
              Quoted(pki / (name + ".csr")));
        Shell("openssl x509 -req -in " + Quoted(pki / (name + ".csr")) + " -CA " +
              Quoted(pki / "ca.pem") + " -CAkey " + Quoted(pki / "ca.key") + " -set_serial " +
              std::to_string(serial) + " -days 365 -extfile " + Quoted(pki / "leaf.ext") +
              " -out " + Quoted(pki / (name + ".pem")));
        Shell("openssl pkcs12 -export -passout 'pass:" + password + "' -in " +
              Quoted(pki / (name + ".pem")) + " -inkey " + Quoted(pki / (name + ".key")) +
              " -out " + Quoted(file));
    }

    // The titles of the password dialogs shown so far.
    std::vector<std::string> PasswordDialogs() const {
        std::vector<std::string> titles;
        for (const auto& call : dialog_.CallsOf("--password")) {
            titles.push_back(OptionValue(call, "--title"));
        }
        return titles;
    }

    // Signs the XML into `output` and checks it with xmlsec1.
    void SignXml(const fs::path& output) {
        const fs::path input = work_ / "invoice.xml";
        if (!fs::exists(input)) WriteFile(input, SampleXml());
        ASSERT_EQ(Post("/fileSign", FileSignBody(input, output)), kBom + output.string())
            << LastError();
        EXPECT_TRUE(XmlSignatureValid(output));
    }

    // The DER of a PEM certificate of the test PKI in base64 on one line.
    static std::string Base64Der(const std::string& name) {
        std::string text = Shell("openssl x509 -outform DER -in " +
                                 Quoted(Pki() / (name + ".pem")) + " | base64 -w0");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
};

const std::vector<std::string> kBothLocked = {"Password for locked.p12", "Password for mine.p12"};

// The dialog cancels every password: each choice asks once per locked file,
// and no signing asks at all.
TEST_F(LockedPkcs12Test, signings_never_ask_and_each_choice_asks_once_per_locked_file) {
    dialog_.AnswerPassword(std::nullopt);
    // The signer's own choice: no certificate is held yet.
    SignXml(work_ / "signed-0.xml");
    EXPECT_EQ(CertificateDialogs(), 1u);
    EXPECT_EQ(PasswordDialogs(), kBothLocked);
    for (int signing = 1; signing < kSignings; ++signing) {
        SignXml(work_ / ("signed-" + std::to_string(signing) + ".xml"));
    }
    EXPECT_EQ(CertificateDialogs(), 1u);
    EXPECT_EQ(PasswordDialogs(), kBothLocked);

    // Each choice lists the store once.
    for (const char* path : {"/getCert2SignFile", "/getCertificate"}) {
        dialog_.ForgetCalls();
        EXPECT_EQ(WithoutBom(WithSession(path)), Base64Der("signer")) << path;
        EXPECT_EQ(CertificateDialogs(), 1u) << path;
        EXPECT_EQ(PasswordDialogs(), kBothLocked) << path;
    }
    dialog_.ForgetCalls();
    for (int signing = 0; signing < 3; ++signing) SignXml(work_ / "signed-again.xml");
    EXPECT_TRUE(PasswordDialogs().empty());
}

// A protected file opened in a choice signs with its key, and stays open
// for the signings after it; the colleague's file, whose password the
// dialog does not know, stays out without another question.
TEST_F(LockedPkcs12Test, a_protected_file_opened_in_a_choice_signs) {
    dialog_.AnswerPassword(kOwnPassword);
    dialog_.AnswerList(CertificateThumbprint(Pki() / "mine.pem"));
    EXPECT_EQ(WithoutBom(WithSession("/getCert2SignFile")), Base64Der("mine")) << LastError();
    EXPECT_EQ(PasswordDialogs(), kBothLocked);
    // The list showed the opened file, not the colleague's.
    const auto lists = dialog_.CallsOf("--list");
    ASSERT_EQ(lists.size(), 1u);
    std::vector<std::string> listed;
    for (const auto& row : ListRows(lists[0])) listed.push_back(row.at(3));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = {CertificateThumbprint(Pki() / "mine.pem"),
                                         CertificateThumbprint(Pki() / "signer.pem")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    for (int signing = 0; signing < 3; ++signing) {
        const fs::path output = work_ / ("mine-" + std::to_string(signing) + ".xml");
        SignXml(output);
        EXPECT_NE(ReadFile(output).find(Base64Der("mine").substr(0, 60)), std::string::npos);
    }
    EXPECT_EQ(PasswordDialogs(), kBothLocked);

    // The next choice asks for the colleague's file alone.
    dialog_.ForgetCalls();
    EXPECT_EQ(WithoutBom(WithSession("/getCert2SignFile")), Base64Der("mine"));
    EXPECT_EQ(PasswordDialogs(), std::vector<std::string>{"Password for locked.p12"});
}

}  // namespace
