// "/fileSign" against the running agent: each kind signed into its output
// path and checked by its own validator, the extension rule, the output
// cases and the failure codes.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FileSignAgent.h"
#include "XmlTestPki.h"
#include "support/HttpTestClient.h"

namespace {

namespace fs = std::filesystem;

// Only the presence of this text in the output is checked, so a plain XML signature must never
// contain it and a XAdES one must.
constexpr char kXadesProperties[] = "SignedProperties";

class FileSignEndToEndTest : public FileSignAgentTest {
protected:
    // The values are joined into the query without escaping, so the tests pass raw paths with
    // spaces and Vietnamese letters as they are. An empty xmlSignType gives a plain XML signature
    // (see the type cases below), and the tag "*" is what the whole-document case uses.
    std::string FileSign(const std::string& input, const std::string& output,
                         const std::string& xmlSignType = "", const std::string& tag = "*") {
        return WithSession("/fileSign", "&inputFile=" + input + "&outputFile=" + output +
                                            "&xmlSignType=" + xmlSignType + "&tagXMLData=" + tag);
    }
    // Returns the written path so that a case can hand it straight to FileSign.
    fs::path Write(const std::string& name, const std::string& bytes) {
        WriteFile(work_ / name, bytes);
        return work_ / name;
    }
    // Lists every entry under work_, folders included (for example "existing" and
    // "existing/kept.xml"). It serves as a before-and-after snapshot that proves a request neither
    // created nor removed anything.
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(work_.Path())) {
            names.push_back(fs::relative(entry.path(), work_.Path()).string());
        }
        // Sorted so that a comparison does not depend on the order in which the directory is
        // iterated.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(FileSignEndToEndTest, pdf_is_signed_into_the_output_path_and_the_input_kept) {
    const std::string original = SamplePdf();
    const fs::path input = Write("Hợp đồng.pdf", original);
    const fs::path output = work_ / "Hợp đồng đã ký.pdf";

    // On success the reply is kBom followed by the output path, and LastError also answers that
    // path.
    EXPECT_EQ(FileSign(input.string(), output.string()), kBom + output.string());
    EXPECT_EQ(LastError(), output.string());
    EXPECT_TRUE(PdfSignatureValid(output));
    EXPECT_EQ(SignatureWidgetArea(output), 0.0);  // no visible appearance
    EXPECT_EQ(ReadFile(input), original);
    // The first signing opens the certificate dialog once; the second signing below must not open
    // it again.
    EXPECT_EQ(CertificateDialogs(), 1u);

    // The certificate stays chosen for the next file.
    const fs::path second = work_ / "second.pdf";
    EXPECT_EQ(FileSign(input.string(), second.string()), kBom + second.string());
    EXPECT_TRUE(PdfSignatureValid(second));
    EXPECT_EQ(CertificateDialogs(), 1u);
}

// Signing reads the document back in pieces that come from the allocator's
// warm pages: a buffer of a megabyte or more is mapped afresh for each
// signing, and its page faults (one per 4 KiB) once more than doubled the
// time of a 1 MB document.
TEST_F(FileSignEndToEndTest, signing_a_megabyte_pdf_again_maps_no_fresh_buffers) {
    const fs::path input = Write("scan.pdf", MakePdf({{595, 842}}, false, 1 << 20));
    const fs::path output = work_ / "signed.pdf";
    // Two signings run before the measurement so that one-time costs and the allocator's first
    // mappings fall outside the counted window.
    ASSERT_EQ(FileSign(input.string(), output.string()), kBom + output.string());
    ASSERT_TRUE(PdfSignatureValid(output));
    ASSERT_EQ(FileSign(input.string(), output.string()), kBom + output.string());

    constexpr int kSignings = 8;
    const long before = agent_->MinorPageFaults();
    for (int i = 0; i < kSignings; ++i) {
        ASSERT_EQ(FileSign(input.string(), output.string()), kBom + output.string());
    }
    // Integer average over the eight signings.
    const long perSigning = (agent_->MinorPageFaults() - before) / kSignings;
    // A megabyte buffer costs 256 faults per signing.
    EXPECT_LT(perSigning, 64);
    EXPECT_TRUE(PdfSignatureValid(output));
}

struct XmlTypeCase {
    const char* xmlSignType;
    bool xades;
};

// Only the exact text "1" asks for XAdES; the element named by tagXMLData
// is what is signed.
TEST_F(FileSignEndToEndTest, xml_signature_type_and_signed_element) {
    const fs::path input = Write("hoa don.xml", SampleXml());
    // Near misses of "1" all give a plain signature: empty, "0", "01", a leading space and "true".
    const std::vector<XmlTypeCase> cases = {{"", false},   {"0", false},    {"01", false},
                                            {" 1", false}, {"true", false}, {"1", true}};
    int index = 0;
    for (const XmlTypeCase& c : cases) {
        SCOPED_TRACE(std::string("xmlSignType '") + c.xmlSignType + "'");
        // Each case writes its own output (out0.xml to out5.xml), so a result left by an earlier
        // case cannot pass a later one.
        const fs::path output = work_ / ("out" + std::to_string(index++) + ".xml");
        ASSERT_EQ(FileSign(input.string(), output.string(), c.xmlSignType, "DLHDon"),
                  kBom + output.string())
            << LastError();
        const std::string bytes = ReadFile(output);
        EXPECT_EQ(bytes.find(kXadesProperties) != std::string::npos, c.xades);
        EXPECT_NE(bytes.find("URI=\"#DLHDon\""), std::string::npos);
        // The ids whose references must verify: the tagged element, plus the SignedProperties id
        // when the signature is XAdES.
        std::vector<std::string> ids = {"DLHDon"};
        if (c.xades) ids.push_back(kXadesSignedPropertiesId);
        EXPECT_TRUE(XmlSignatureValid(output, ids));
    }
    // The input is read back after all six signings to show that none of them wrote to it.
    EXPECT_EQ(ReadFile(input), SampleXml());

    const fs::path whole = work_ / "whole.xml";
    ASSERT_EQ(FileSign(input.string(), whole.string(), "1", "*"), kBom + whole.string());
    // With the tag "*" no element id is listed, only the XAdES properties id.
    EXPECT_TRUE(XmlSignatureValid(whole, {kXadesSignedPropertiesId}));
}

struct ExtensionCase {
    const char* name;
    // The test writes a relative input under work_ and sends the name unchanged, so the "bare kind
    // name" case passes only if the agent resolves relative names there.
    std::string input;      // as sent; relative names lie in the agent's folder
    std::string content;    // written to the input when not empty
    std::string code;       // empty: signed
    std::string validator;  // "pdf" or "xml" for a signed case
};

std::string Units(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

TEST_F(FileSignEndToEndTest, extension_rule_cases) {
    // A real folder whose name has a dot, for the "dot in a folder" case. The text after the last
    // dot is "docs/report", an unknown kind, so that case answers 100401.
    fs::create_directory(work_ / "my.docs");
    // The trailing "/" lets each case append a file name directly.
    const std::string folder = work_.Path().string() + "/";
    // 40 units of "ệ" (three bytes each) and 56 of "a": 100 units, 180 bytes.
    const std::string name100 = Units("ệ", 40) + Units("a", 56) + ".xml";
    // One more "a" gives 101 units, which the expected code 100402 shows is one past the limit.
    const std::string name101 = Units("ệ", 40) + Units("a", 57) + ".xml";
    const std::vector<ExtensionCase> cases = {
        {"empty", "", "", "100400", ""},
        {"trailing dot", folder + "report.", SamplePdf(), "100400", ""},
        {"upper-case pdf", folder + "REPORT.PDF", SamplePdf(), "", "pdf"},
        {"last dot counts", folder + "data.backup.XML", SampleXml(), "", "xml"},
        {"dot in a folder", folder + "my.docs/report", SamplePdf(), "100401", ""},
        {"bare kind name", "pdf", SamplePdf(), "", "pdf"},
        {"other kind", folder + "notes.txt", "text", "100401", ""},
        {"name of 100 units", folder + name100, SampleXml(), "", "xml"},
        {"name of 101 units", folder + name101, SampleXml(), "100402", ""},
    };
    int index = 0;
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path input =
            c.input.empty() || c.input[0] == '/' ? fs::path(c.input) : work_ / c.input;
        // Cases with no content write no file; only "empty" has none.
        if (!c.content.empty()) WriteFile(input, c.content);
        // The output name has no extension, so the kind can come only from the input.
        const fs::path output = work_ / ("out" + std::to_string(index++));
        const std::string reply = FileSign(c.input, output.string());
        // A refused case answers an empty reply, leaves its code in LastError and creates no
        // output.
        if (!c.code.empty()) {
            EXPECT_EQ(reply, "");
            EXPECT_EQ(LastError(), c.code);
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(reply, kBom + output.string()) << LastError();
        EXPECT_TRUE(c.validator == "pdf" ? PdfSignatureValid(output) : XmlSignatureValid(output));
    }
}

TEST_F(FileSignEndToEndTest, output_equal_to_input_replaces_it_with_the_signed_file) {
    const fs::path file = Write("same.xml", SampleXml());
    ASSERT_EQ(FileSign(file.string(), file.string()), kBom + file.string()) << LastError();
    EXPECT_TRUE(XmlSignatureValid(file));
    const fs::path pdf = Write("same.pdf", SamplePdf());
    ASSERT_EQ(FileSign(pdf.string(), pdf.string()), kBom + pdf.string()) << LastError();
    EXPECT_TRUE(PdfSignatureValid(pdf));
    // Only the two files remain, so signing in place left no working copy or other file beside
    // them.
    EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"same.pdf", "same.xml"}));
}

TEST_F(FileSignEndToEndTest, existing_output_is_overwritten) {
    const fs::path input = Write("in.xml", SampleXml());
    // The old output is far longer than the signed XML, so any of it left past the new bytes would
    // break validation.
    const fs::path output = Write("out.xml", std::string(100000, 'o'));
    ASSERT_EQ(FileSign(input.string(), output.string()), kBom + output.string()) << LastError();
    EXPECT_TRUE(XmlSignatureValid(output));
}

// The copy to the output fails: "100406", and what was at the output path
// stays as it was.
TEST_F(FileSignEndToEndTest, failed_output_copy_keeps_what_was_there) {
    const fs::path input = Write("in.xml", SampleXml());
    fs::create_directory(work_ / "existing");
    Write("existing/kept.xml", "kept");
    // A missing parent folder, a path that is an existing folder, and an empty path; all three
    // must fail the copy with 100406.
    std::vector<std::string> outputs = {(work_ / "missing" / "out.xml").string(),
                                        (work_ / "existing").string(), ""};
    // Mode 0500 on the folder takes away write access. For the superuser that would not stop the
    // copy, so the case is added only for other users.
    if (geteuid() != 0) {  // the superuser writes into any folder
        fs::create_directory(work_ / "locked");
        Write("locked/out.xml", "old output");
        fs::permissions(work_ / "locked", fs::perms(0500), fs::perm_options::replace);
        outputs.push_back((work_ / "locked" / "out.xml").string());
    }
    const std::vector<std::string> before = WorkFiles();
    for (const std::string& output : outputs) {
        SCOPED_TRACE("output '" + output + "'");
        EXPECT_EQ(FileSign(input.string(), output), "");
        EXPECT_EQ(LastError(), "100406");
        // After each failed copy the snapshot is unchanged: no partial or temporary file is left
        // in work_.
        EXPECT_EQ(WorkFiles(), before);
    }
    EXPECT_EQ(ReadFile(work_ / "existing" / "kept.xml"), "kept");
    if (geteuid() != 0) {
        EXPECT_EQ(ReadFile(work_ / "locked" / "out.xml"), "old output");
        // Write access is restored so the fixture can delete the folder afterwards.
        fs::permissions(work_ / "locked", fs::perms(0700), fs::perm_options::replace);
    }
}

// A signer's own code is the answer, and its working copy is gone.
TEST_F(FileSignEndToEndTest, signer_codes_pass_through) {
    Write("broken.xml", "this is not XML");
    Write("broken.pdf", "this is not PDF");
    // Each kind has its own codes: a missing xml, pdf or docx input gives 100301, 100101 or
    // 100201, and an unparsable xml or pdf gives 100306 or 100107.
    const std::vector<std::pair<std::string, std::string>> cases = {{"absent.xml", "100301"},
                                                                    {"absent.pdf", "100101"},
                                                                    {"absent.docx", "100201"},
                                                                    {"broken.xml", "100306"},
                                                                    {"broken.pdf", "100107"}};
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FileSign((work_ / name).string(), (work_ / "out").string()), "");
        EXPECT_EQ(LastError(), code);
        EXPECT_FALSE(fs::exists(work_ / "out"));
        // No temporary file remains after a failure, so each signer's working copy is removed on
        // its error path as well.
        EXPECT_EQ(NewTemporaryFiles(), std::set<std::string>{});
    }
}

TEST_F(FileSignEndToEndTest, wrong_session_drops_the_file_signing_certificate) {
    const fs::path input = Write("in.xml", SampleXml());
    ASSERT_EQ(FileSign(input.string(), (work_ / "a.xml").string()),
              kBom + (work_ / "a.xml").string());
    ASSERT_EQ(CertificateDialogs(), 1u);

    // Posted without WithSession so that a session id of 32 zeros is sent instead of the valid
    // one.
    EXPECT_EQ(Post("/fileSign", "sessionID=" + std::string(32, '0') + "&inputFile=" +
                                    input.string() + "&outputFile=" + (work_ / "b.xml").string()),
              "");
    EXPECT_EQ(LastError(), "100502");
    EXPECT_FALSE(fs::exists(work_ / "b.xml"));

    // The next signing asks for a certificate again.
    ASSERT_EQ(FileSign(input.string(), (work_ / "c.xml").string()),
              kBom + (work_ / "c.xml").string());
    // The count rises to 2, which shows the wrong session also dropped the certificate chosen for
    // file signing.
    EXPECT_EQ(CertificateDialogs(), 2u);
}

TEST_F(FileSignEndToEndTest, parameter_that_is_not_utf8_ends_the_request) {
    const fs::path input = Write("in.xml", SampleXml());
    // Sets the last error to 100400 first. The malformed request below must leave that value as it
    // is and start no signing.
    EXPECT_EQ(FileSign("", ""), "");
    ASSERT_EQ(LastError(), "100400");
    const HttpAnswer answer = HttpRequest(kHttpPort, "POST", "/fileSign",
                                          "sessionID=" + session_ + "&inputFile=" + input.string() +
                                              "&outputFile=" + (work_ / "out\xFF.xml").string());
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "");
    EXPECT_EQ(LastError(), "100400");
    // No certificate dialog at all, so the request was dropped before any signing began.
    EXPECT_EQ(CertificateDialogs(), 0u);
}

// "/signPDF" writes its output through the same copy: a failed copy keeps
// what was there, and the input may be its own output.
TEST_F(FileSignEndToEndTest, sign_pdf_output_copy_keeps_what_was_there) {
    const fs::path input = Write("in.pdf", SamplePdf());
    fs::create_directory(work_ / "existing");
    Write("existing/kept.pdf", "kept");
    // A visible signature on page 1; only the output path changes between calls.
    const auto signPdf = [&](const fs::path& output) {
        return WithSession("/signPDF", "&inputFile=" + input.string() +
                                           "&outputFile=" + output.string() +
                                           "&reason=Duyệt&PageIndex=1&OffsetX=10&OffsetY=10"
                                           "&SigWidth=200&SigHeight=50");
    };
    const std::vector<std::string> before = WorkFiles();
    for (const fs::path& output : {work_ / "existing", work_ / "missing" / "out.pdf"}) {
        SCOPED_TRACE(output.string());
        EXPECT_EQ(signPdf(output), "");
        // "/signPDF" reports a failed copy with its own code 100101, not 100406.
        EXPECT_EQ(LastError(), "100101");
        EXPECT_EQ(WorkFiles(), before);
    }
    EXPECT_EQ(ReadFile(work_ / "existing" / "kept.pdf"), "kept");

    ASSERT_EQ(signPdf(input), kBom + input.string()) << LastError();
    EXPECT_TRUE(PdfSignatureValid(input));
    // Signing in.pdf onto itself replaces it in place, so the snapshot still matches the one taken
    // before.
    EXPECT_EQ(WorkFiles(), before);
}

}  // namespace
