#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OfficeSignerTestSupport.h"
#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "signing/OfficeSigner.h"

// LibreOffice's own verification of what the Office signer writes. Every
// case is signed first and LibreOffice checks them all in one run, so soffice
// starts once; each test then reads its case's verdict.

namespace {

// A verdict line of office_tool.py without its file name.
using Verdicts = std::map<std::string, std::string>;

class OfficeSignerLibreOfficeTest : public OfficeSignerTestBase {
protected:
    static void SetUpTestSuite() {
        XmlSignerTestBase::SetUpTestSuite();
        otherPki_ = std::make_unique<XmlTestPki>();
        std::filesystem::copy_file(otherPki_->CaPem(), *store_ / "ROOT" / "other-ca.pem");
        files_ = std::make_unique<TempDir>();
        MakeCases();
        verdicts_ = VerifyAll();
    }
    static void TearDownTestSuite() {
        files_.reset();
        otherPki_.reset();
        XmlSignerTestBase::TearDownTestSuite();
    }

    static std::string VerdictOf(const std::string& name) {
        auto found = verdicts_.find(name);
        return found == verdicts_.end() ? "no verdict" : found->second;
    }
    // The independent digest check of a case's package signatures.
    static std::string DigestCheckOf(const std::string& file) {
        return VerifiedSignatureKind(*files_ / file, pki_->CaPem());
    }

private:
    static void Hold(const XmlTestPki& pki, const std::string& name) {
        ForgetFileSigningCertificate();
        FileSign.chosenStore.Add(pki.Signer(name));
        FileSign.validationTime = static_cast<int64_t>(std::time(nullptr));
    }

    // Signs `source` into the case file `name`; each signing adds one
    // signature.
    static std::filesystem::path SignCase(const std::filesystem::path& source,
                                          const std::string& name) {
        const auto target = *files_ / name;
        const std::u16string result =
            SignOfficeDocument(Utf8ToWide(source.string()), Utf8ToWide(target.string()));
        EXPECT_EQ(result, u"0") << name;
        return target;
    }

    // Replaces `from` by `to` in one part of a package.
    static void ChangePart(const std::filesystem::path& package, const std::string& part,
                           const std::string& from, const std::string& to) {
        ASSERT_TRUE(office_test::EditEntry(package, part, "s/" + from + "/" + to + "/"));
    }

    static void MakeCases() {
        const auto samples = *files_ / "samples";
        std::filesystem::create_directories(samples);
        // LibreOffice's own documents, as it saved them.
        const auto odt = office_test::CopySample("text.odt", samples / "text.odt");
        const auto ods = office_test::CopySample("sheet.ods", samples / "sheet.ods");
        const auto docx = office_test::CopySample("text.docx", samples / "text.docx");
        const auto xlsx = office_test::CopySample("sheet.xlsx", samples / "sheet.xlsx");

        Hold(*pki_, "rsa");
        SignCase(odt, "odt.odt");
        SignCase(ods, "ods.ods");
        SignCase(docx, "docx.docx");
        SignCase(xlsx, "xlsx.xlsx");
        ChangePart(SignCase(odt, "odt-changed.odt"), "content.xml", "Đức Thành", "Đức Thắng");
        ChangePart(SignCase(docx, "docx-changed.docx"), "word/document.xml", "Đức", "Duc");
        const auto odtOnce = SignCase(odt, "odt-once.odt");
        const auto docxOnce = SignCase(docx, "docx-once.docx");
        const auto xlsxOnce = SignCase(xlsx, "xlsx-once.xlsx");
        Hold(*pki_, "ec");
        SignCase(odtOnce, "odt-twice.odt");
        SignCase(docxOnce, "docx-twice.docx");
        SignCase(xlsxOnce, "xlsx-twice.xlsx");
        Hold(*otherPki_, "rsa");
        SignCase(odt, "odt-untrusted.odt");
        ForgetFileSigningCertificate();
    }

    // LibreOffice trusts the first test CA only, through an NSS database.
    static Verdicts VerifyAll() {
        const auto nss = *files_ / "nss";
        std::filesystem::create_directories(nss);
        EXPECT_EQ(RunCommand("certutil -N -d 'sql:" + nss.string() + "' --empty-password && " +
                             "certutil -A -d 'sql:" + nss.string() +
                             "' -n quillet-ca -t CT,C,C -i '" + pki_->CaPem().string() + "'"),
                  0);
        setenv("MOZILLA_CERTIFICATE_FOLDER", ("sql:" + nss.string()).c_str(), 1);
        std::vector<std::string> arguments{"verify"};
        for (const auto& entry : std::filesystem::directory_iterator(files_->Path())) {
            if (entry.is_regular_file()) arguments.push_back(entry.path().string());
        }
        const std::string output = office_test::RunTool("office_tool.py", arguments);
        unsetenv("MOZILLA_CERTIFICATE_FOLDER");
        Verdicts verdicts;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const size_t space = line.find(' ');
            const std::string file = std::filesystem::path(line.substr(0, space)).stem().string();
            verdicts[file] = line.substr(space + 1);
        }
        return verdicts;
    }

    static std::unique_ptr<XmlTestPki> otherPki_;
    static std::unique_ptr<TempDir> files_;
    static Verdicts verdicts_;
};

std::unique_ptr<XmlTestPki> OfficeSignerLibreOfficeTest::otherPki_;
std::unique_ptr<TempDir> OfficeSignerLibreOfficeTest::files_;
Verdicts OfficeSignerLibreOfficeTest::verdicts_;

// OpenDocument signatures cover the whole package; LibreOffice marks every
// Office Open XML signature partial, as it covers no document metadata rule.
constexpr char kWholeOpenDocument[] = "count=1 valid=1 certificate=0 partial=0";
constexpr char kOpenXml[] = "count=1 valid=1 certificate=0 partial=1";

TEST_F(OfficeSignerLibreOfficeTest, open_document_text_and_sheet_verify) {
    EXPECT_EQ(VerdictOf("odt"), kWholeOpenDocument);
    EXPECT_EQ(VerdictOf("ods"), kWholeOpenDocument);
}

TEST_F(OfficeSignerLibreOfficeTest, office_open_xml_text_and_sheet_verify) {
    EXPECT_EQ(VerdictOf("docx"), kOpenXml);
    EXPECT_EQ(VerdictOf("xlsx"), kOpenXml);
    EXPECT_EQ(DigestCheckOf("docx.docx"), "opc");
    EXPECT_EQ(DigestCheckOf("xlsx.xlsx"), "opc");
}

TEST_F(OfficeSignerLibreOfficeTest, second_signature_leaves_the_first_valid) {
    EXPECT_EQ(VerdictOf("odt-twice"), "count=2 valid=1,1 certificate=0,0 partial=0,0");
    EXPECT_EQ(VerdictOf("docx-twice"), "count=2 valid=1,1 certificate=0,0 partial=1,1");
    EXPECT_EQ(VerdictOf("xlsx-twice"), "count=2 valid=1,1 certificate=0,0 partial=1,1");
    EXPECT_EQ(DigestCheckOf("docx-twice.docx"), "opc");
    EXPECT_EQ(DigestCheckOf("xlsx-twice.xlsx"), "opc");
}

TEST_F(OfficeSignerLibreOfficeTest, changed_content_part_makes_the_signature_invalid) {
    EXPECT_EQ(VerdictOf("odt-changed").rfind("count=1 valid=0 ", 0), 0u)
        << VerdictOf("odt-changed");
    EXPECT_EQ(VerdictOf("docx-changed").rfind("count=1 valid=0 ", 0), 0u)
        << VerdictOf("docx-changed");
}

TEST_F(OfficeSignerLibreOfficeTest, certificate_of_an_untrusted_authority_is_refused) {
    // LibreOffice reads the signature but does not accept its certificate.
    const std::string verdict = VerdictOf("odt-untrusted");
    EXPECT_EQ(verdict.rfind("count=1 ", 0), 0u) << verdict;
    EXPECT_EQ(verdict.find("certificate=0 "), std::string::npos) << verdict;
}

}  // namespace
