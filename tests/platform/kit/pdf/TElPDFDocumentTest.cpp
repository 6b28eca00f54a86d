/*
 * Exercises TElPDFDocument from end to end. Each fixture test writes a PDF into a temporary
 * folder, opens it through a TFileStream, adds a signature through the shared public-key handler
 * and saves it. It then checks the resulting bytes and what qpdf, pdfsig, pdffonts or openssl
 * report about them. The suite builds one PKI after setting TZ. Each test points the certificate
 * store at that PKI and loads its signer into signer_, which handler_ signs with. Builders at file
 * scope craft overlapping cross-reference sections and a document numbered up to the object-number
 * limit. Further tests drive IncrementalWriter's number allocation and the work budget during
 * opening and signing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <set>

#include "PdfTestSupport.h"
#include "kit/SBException.h"
#include "kit/net/TStream.h"
#include "kit/pdf/TElPDFDocument.h"
#include "kit/pdf/TElPDFPublicKeySecurityHandler.h"
#include "kit/pdf/detail/DocumentNumbers.h"
#include "kit/pdf/detail/IncrementalWriter.h"
#include "win/crypt32/CertStore.h"
#include "win/system/WorkBudget.h"

namespace {

// Fixture shared by the PDF tests: one PdfTestPki for the whole suite, a fresh temporary folder
// per test, and a handler that signs with whatever certificate signer_ holds when Sign runs.
class TElPDFDocumentTest : public ::testing::Test {
protected:
    // TZ is set before anything else runs, so local-time signing stamps carry the +07'00' offset
    // that the signing-time test expects; tzset makes the C library read the new value.
    static void SetUpTestSuite() {
        setenv("TZ", "Asia/Ho_Chi_Minh", 1);
        tzset();
        pki_ = std::make_unique<PdfTestPki>();
    }
    static void TearDownTestSuite() { pki_.reset(); }
    // Each test starts with exactly one certificate in signer_, which is why tests that swap
    // signers remove index 0 before adding their own. IncludeChain puts the intermediate into the
    // signature, which lets pdfsig report the signer as trusted.
    void SetUp() override {
        win::SetCertStoreFolder(pki_->StoreFolder().string());
        signer_.Add(pki_->Signer());
        handler_.SetCertStorage(&signer_);
        handler_.SetFilterName("Adobe.PPKMS");
        handler_.IncludeChain = true;
    }

    // Writes the bytes under dir_ and returns the path; with the default name, a later Write in
    // the same test replaces the earlier file.
    std::filesystem::path Write(const std::string& bytes, const std::string& name = "in.pdf") {
        WriteFile(dir_ / name, bytes);
        return dir_ / name;
    }

    // Opens `file`, adds one signature set up by `prepare` and saves.
    template <class Prepare>
    void Sign(const std::filesystem::path& file, Prepare prepare) {
        // The file is opened read-write because Close(true) writes the signed revision back into
        // this same file.
        TFileStream stream(file.string(), fmOpenReadWrite);
        TElPDFDocument document;
        document.Open(stream);
        // AddSignature returns an index, which Signatures turns into the signature to set up;
        // prepare sees it with the handler already attached, and Close(true) then saves it.
        TElPDFSignature& signature = document.Signatures(document.AddSignature());
        signature.SetHandler(&handler_);
        prepare(signature);
        document.Close(true);
    }
    // The no-op lambda leaves every field of the signature as the document sets it.
    void Sign(const std::filesystem::path& file) {
        Sign(file, [](TElPDFSignature&) {});
    }

    // A document signed twice: qpdf finds it sound, and pdfsig finds both
    // signatures valid, the second over the whole document.
    void ExpectTwoValidSignatures(const std::filesystem::path& file, PdfSigReport& report) {
        std::string check;
        EXPECT_TRUE(QpdfCheck(file, &check)) << check;
        report = PdfSig(file, pki_->NssFolder());
        // An ASSERT in a void helper only returns from the helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_EQ(report.signatures.size(), 2u) << report.output;
        EXPECT_TRUE(report.signatures[0].valid) << report.output;
        EXPECT_TRUE(report.signatures[1].valid) << report.output;
        EXPECT_TRUE(report.signatures[1].wholeDocument) << report.output;
    }

    static std::unique_ptr<PdfTestPki> pki_;
    TempDir dir_;
    TElMemoryCertStorage signer_;
    TElPDFPublicKeySecurityHandler handler_;
};

// Definition of the static member, which is released in TearDownTestSuite.
std::unique_ptr<PdfTestPki> TElPDFDocumentTest::pki_;

// The line is 24 characters long without its terminating NUL. It looks like a cross-reference
// entry but ends in "xref", so an offset aimed at its last five bytes lands on a section keyword.
constexpr char kTableLikeLine[] = "0000000000 00000 n xref\n";

// A document whose cross-reference sections overlap: a run of table-like
// lines that each end in "xref", all ending at one trailer, and a chain of
// dictionaries whose /Prev and /XRefStm send the walk to every one of them.
// `lastEntries` go into the chain's last dictionary.
std::string OverlappingSectionsPdf(size_t lines, const std::string& lastEntries = "") {
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (const char* body :
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"}) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    std::vector<size_t> xrefs;
    // After each line is appended, pdf.size() - 5 is the "x" of its trailing "xref\n": a line
    // appended at offset N records N + 19. Every section therefore reads the lines after its own
    // one, up to the shared trailer.
    for (size_t k = 0; k < lines; ++k) {
        pdf += kTableLikeLine;
        xrefs.push_back(pdf.size() - 5);
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\n";
    // Dictionaries of one width, so that each knows where the next starts.
    const size_t chain = pdf.size();
    // Every number is zero-padded to a fixed width, 7 digits for the object number and 10 for each
    // offset. The text therefore has the same length whatever k and its targets are.
    const auto dictionary = [&](size_t k, size_t next) {
        char text[96];
        std::snprintf(text, sizeof(text), "%07zu 0 obj\n<< /Prev %010zu /XRefStm %010zu", 10 + k,
                      next, xrefs[k]);
        return std::string(text);
    };
    // The width is measured once on a sample, so dictionary k+1 starts at chain + (k+1) * width;
    // with three lines, for example, the second dictionary starts at chain + width.
    const size_t width = (dictionary(0, 0) + " >>\nendobj\n").size();
    for (size_t k = 0; k < lines; ++k) {
        // The last dictionary points /Prev back at the first section, which dictionary 0 already
        // sent the walk to. Only this dictionary takes lastEntries, and since it comes last its
        // extra length shifts no other offset.
        const bool last = k + 1 == lines;
        pdf += dictionary(k, last ? xrefs[0] : chain + (k + 1) * width) +
               (last ? lastEntries : "") + " >>\nendobj\n";
    }
    // The real cross-reference table lists the three objects in 20-byte CRLF entries. Its
    // trailer's /Prev leads into the chain of dictionaries.
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f\r\n";
    for (size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n\r\n", offset);
        pdf += entry;
    }
    return pdf + "trailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(chain) +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// Parameter of SampleDocuments: the suffix for the generated test name, and whether MakePdf builds
// the compressed form.
struct SampleCase {
    const char* name;
    bool compressed;
};

class SampleDocuments : public TElPDFDocumentTest,
                        public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleDocuments, signature_is_valid_with_chain_and_the_original_is_a_prefix) {
    const std::string original = MakePdf({{612, 792}, {300, 400}}, GetParam().compressed);
    const auto file = Write(original);
    Sign(file, [](TElPDFSignature& s) { s.Reason = "Phê duyệt hợp đồng"; });

    const std::string signedBytes = ReadFile(file);
    // The original bytes survive as a prefix, so the signature was appended as an incremental
    // update.
    EXPECT_EQ(signedBytes.substr(0, original.size()), original);
    std::string check;
    EXPECT_TRUE(QpdfCheck(file, &check)) << check;
    const PdfSigReport report = PdfSig(file, pki_->NssFolder());
    ASSERT_EQ(report.signatures.size(), 1u) << report.output;
    const PdfSigSignature& s = report.signatures[0];
    EXPECT_TRUE(s.valid) << report.output;
    EXPECT_TRUE(s.trusted) << report.output;  // the intermediate travels in the signature
    EXPECT_TRUE(s.wholeDocument) << report.output;
    EXPECT_EQ(s.commonName, PdfTestPki::kSignerName);
    EXPECT_EQ(s.subFilter, "adbe.pkcs7.detached");
    EXPECT_EQ(s.hash, "SHA-256");
    // The filter name comes from SetUp; /SigFlags 3 must appear in the form.
    EXPECT_NE(signedBytes.find("/Filter /Adobe.PPKMS"), std::string::npos);
    EXPECT_NE(signedBytes.find("/SigFlags 3"), std::string::npos);
}

// The name lambda turns each parameter's name into the test-name suffix, such as xref_table.
INSTANTIATE_TEST_SUITE_P(Documents, SampleDocuments,
                         ::testing::Values(SampleCase{"xref_table", false},
                                           SampleCase{"xref_stream_and_object_streams", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TElPDFDocumentTest, second_signature_keeps_the_first_valid) {
    const auto file = Write(MakePdf({{612, 792}}));
    Sign(file);
    const std::string once = ReadFile(file);
    Sign(file);
    EXPECT_EQ(ReadFile(file).substr(0, once.size()), once);
    PdfSigReport report;
    ASSERT_NO_FATAL_FAILURE(ExpectTwoValidSignatures(file, report));
    // Once the second revision is appended, the first signature no longer covers the whole file;
    // the new field takes the name (Signature2).
    EXPECT_FALSE(report.signatures[0].wholeDocument) << report.output;
    EXPECT_NE(ReadFile(file).find("(Signature2)"), std::string::npos);
}

TEST_F(TElPDFDocumentTest, a_changed_byte_in_the_signed_range_makes_it_invalid) {
    const auto file = Write(MakePdf({{612, 792}}));
    Sign(file);
    std::string bytes = ReadFile(file);
    // at + 6 is the digit in "(Page 1)", so the change falls inside the signed range.
    const auto at = bytes.find("(Page 1)");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 6] = '7';
    WriteFile(file, bytes);
    const PdfSigReport report = PdfSig(file, pki_->NssFolder());
    ASSERT_EQ(report.signatures.size(), 1u) << report.output;
    EXPECT_FALSE(report.signatures[0].valid) << report.output;
}

TEST_F(TElPDFDocumentTest, signing_time_and_reason_are_written_as_given) {
    const auto file = Write(MakePdf({{612, 792}}));
    const int64_t moment = 1457334309;  // 07-03-2016 14:05:09 in Hanoi
    Sign(file, [&](TElPDFSignature& s) {
        s.SigningTime = moment;
        s.Reason = "Đồng ý";
        s.Location = "Hanoi (VN)";
    });
    const std::string bytes = ReadFile(file);
    // /M holds local time with the +07'00' offset that follows from the TZ set for the suite,
    // while the CMS UTCTIME checked below gives the same moment seven hours earlier, in GMT.
    EXPECT_NE(bytes.find("/M (D:20160307140509+07'00')"), std::string::npos);
    // UTF-16BE with a byte-order mark: Đ U+0110, ồ U+1ED3, n, g, space, ý U+00FD.
    EXPECT_NE(bytes.find("/Reason <FEFF01101ED3006E0067002000FD>"), std::string::npos);
    // Parentheses inside a literal string are escaped with a backslash.
    EXPECT_NE(bytes.find("/Location (Hanoi \\(VN\\))"), std::string::npos);

    // The signing-time attribute carries the same moment.
    const auto contents = bytes.find("/Contents <");
    const auto end = bytes.find('>', contents);
    std::string der;
    // contents + 11 skips the 11 characters of "/Contents <". Each step turns two hex digits into
    // one byte and stops before the closing '>'.
    for (size_t i = contents + 11; i + 1 < end; i += 2) {
        der += static_cast<char>(std::stoi(bytes.substr(i, 2), nullptr, 16));
    }
    WriteFile(dir_ / "sig.der", der);  // the zeros of the unused room end the DER harmlessly
    const std::string dump =
        CommandOutput("openssl cms -cmsout -print -inform DER -in " + Quoted(dir_ / "sig.der"));
    EXPECT_NE(dump.find("UTCTIME:Mar  7 07:05:09 2016 GMT"), std::string::npos) << dump;
}

TEST_F(TElPDFDocumentTest, encrypted_documents_open_and_say_so) {
    const auto plain = Write(MakePdf({{612, 792}}), "plain.pdf");
    // Two user passwords are tried, empty and "secret", each with the owner password "owner" and a
    // 256-bit key. Open succeeds without a password in both cases and still reports Encrypted.
    for (const std::string& user : {std::string(), std::string("secret")}) {
        const auto file = dir_ / "encrypted.pdf";
        ASSERT_EQ(RunCommand("qpdf --encrypt '" + user + "' owner 256 -- " + Quoted(plain) + " " +
                             Quoted(file)),
                  0);
        TFileStream stream(file.string(), fmOpenReadWrite);
        TElPDFDocument document;
        document.Open(stream);
        EXPECT_TRUE(document.Encrypted()) << "user password '" << user << "'";
        // Close(false) discards the session; the plain file is then opened read-only, which is
        // enough because nothing is saved.
        document.Close(false);
    }
    TFileStream stream(plain.string(), fmOpenRead);
    TElPDFDocument document;
    document.Open(stream);
    EXPECT_FALSE(document.Encrypted());
}

TEST_F(TElPDFDocumentTest, text_that_is_no_pdf_fails_to_open_with_a_kit_exception) {
    const auto file = Write("Just some plain text, not a PDF.\n", "text.pdf");
    TFileStream stream(file.string(), fmOpenReadWrite);
    TElPDFDocument document;
    EXPECT_THROW(document.Open(stream), SBException);
    // A failed Open leaves the document not opened.
    EXPECT_FALSE(document.Opened());
}

TEST_F(TElPDFDocumentTest, pages_report_their_count_and_box_corner) {
    std::string pdf = MakePdf({{612, 792}, {200, 300}, {842, 595}});
    // The second page gets a crop box that starts inside its media box; qpdf
    // rebuilds the cross-reference table that the longer object moved.
    const std::string media = "/MediaBox [0 0 200 300]";
    // The replacement makes the page object longer, so the cross-reference offsets after it are
    // stale until qpdf rewrites the file.
    pdf.replace(pdf.find(media), media.size(),
                "/MediaBox [0 0 200 300] /CropBox [10.5 20 190 280]");
    const auto file = Write(pdf);
    const int repaired =
        RunCommand("qpdf " + Quoted(file) + " " + Quoted(dir_ / "fixed.pdf") + " 2>/dev/null");
    ASSERT_TRUE(repaired == 0 || repaired == 3);  // 3: warnings only
    TFileStream stream((dir_ / "fixed.pdf").string(), fmOpenRead);
    TElPDFDocument document;
    document.Open(stream);
    // PageInfo counts from 0 and gives the crop box corners when one is set. Page 1 reports (10.5,
    // 20) rather than its media box's (0, 0), and index 3 is past the last page, so it throws.
    ASSERT_EQ(document.PageCount(), 3);
    EXPECT_DOUBLE_EQ(document.PageInfo(0).LowerLeftX, 0);
    EXPECT_DOUBLE_EQ(document.PageInfo(1).LowerLeftX, 10.5);
    EXPECT_DOUBLE_EQ(document.PageInfo(1).LowerLeftY, 20);
    EXPECT_DOUBLE_EQ(document.PageInfo(2).UpperRightX, 842);
    EXPECT_THROW(document.PageInfo(3), SBException);
}

TEST_F(TElPDFDocumentTest, closing_without_saving_leaves_the_file_unchanged) {
    const std::string original = MakePdf({{612, 792}});
    const auto file = Write(original);
    {
        TFileStream stream(file.string(), fmOpenReadWrite);
        TElPDFDocument document;
        document.Open(stream);
        // A signature is added but not saved, so the file must come out byte for byte the same.
        document.AddSignature();
        document.Close(false);
    }
    EXPECT_EQ(ReadFile(file), original);
}

TEST_F(TElPDFDocumentTest, a_signer_without_private_key_fails_with_a_kit_exception) {
    const std::string original = MakePdf({{612, 792}});
    const auto file = Write(original);
    // Remove(0) drops the signer that SetUp added, so the handler only sees the certificate
    // without a key; the failure surfaces as an SBException out of Sign.
    signer_.Remove(0);
    signer_.Add(pki_->Signer(false));
    EXPECT_THROW(Sign(file), SBException);
}

TEST_F(TElPDFDocumentTest, indirect_form_fields_and_annotations_gain_the_new_widget) {
    // A form, its field list and the page's annotation list as objects of
    // their own, with a link already on the page; qpdf writes the offsets.
    const std::string draft =
        "%PDF-1.7\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots 4 0 R >>\nendobj\n"
        "4 0 obj\n[7 0 R]\nendobj\n"
        "5 0 obj\n<< /Fields 6 0 R /DA (/Helv 0 Tf 0 g) >>\nendobj\n"
        "6 0 obj\n[]\nendobj\n"
        "7 0 obj\n<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] >>\nendobj\n"
        "trailer\n<< /Size 8 /Root 1 0 R >>\n%%EOF\n";
    const auto raw = Write(draft, "raw.pdf");
    const auto file = dir_ / "in.pdf";
    // qpdf exits with 2 on errors. Exit codes 0 and 3 (warnings only) are accepted, since the
    // draft has no cross-reference table for qpdf to rely on.
    ASSERT_NE(RunCommand("qpdf " + Quoted(raw) + " " + Quoted(file) + " 2>/dev/null"), 2);
    Sign(file, [](TElPDFSignature& s) {
        // A visible widget of 100 by 20, so the field gets an appearance and joins the page's
        // annotations.
        s.Invisible = false;
        s.WidgetProps().Width = 100;
        s.WidgetProps().Height = 20;
    });

    std::string check;
    EXPECT_TRUE(QpdfCheck(file, &check)) << check;
    const PdfSigReport report = PdfSig(file, pki_->NssFolder());
    ASSERT_EQ(report.signatures.size(), 1u) << report.output;
    EXPECT_TRUE(report.signatures[0].valid) << report.output;
    // qpdf numbered the form 2, its field list 4 and the page's annotation
    // list 6. The form keeps its other entries, the field list holds the
    // widget and the link stays on the page beside it.
    const auto show = [&](int number) {
        return CommandOutput("qpdf --show-object=" + std::to_string(number) + " " + Quoted(file));
    };
    const std::string form = show(2);
    EXPECT_NE(form.find("/DA"), std::string::npos) << form;
    EXPECT_NE(form.find("/SigFlags 3"), std::string::npos) << form;
    EXPECT_NE(form.find("/Fields 4 0 R"), std::string::npos) << form;
    const std::string fields = show(4);
    // The field list, empty before signing, now holds exactly one reference. The annotation list
    // keeps the link 7 0 R first and gains one more entry.
    EXPECT_TRUE(std::regex_search(fields, std::regex(R"(^\[ *\d+ 0 R *\])"))) << fields;
    const std::string annots = show(6);
    EXPECT_TRUE(std::regex_search(annots, std::regex(R"(^\[ *7 0 R \d+ 0 R *\])"))) << annots;
    // The widget's object number is the first run of digits in the field list's output.
    const std::string widget = show(std::stoi(fields.substr(fields.find_first_of("0123456789"))));
    EXPECT_NE(widget.find("/Subtype /Widget"), std::string::npos) << widget;
    EXPECT_NE(widget.find("/AP"), std::string::npos) << widget;
}

TEST_F(TElPDFDocumentTest, a_damaged_cross_reference_is_refused_and_nothing_is_written) {
    std::string pdf = MakePdf({{612, 792}});
    // The +10 skips "startxref\n", and the offset after it is replaced. Signing must throw, and
    // the file must keep exactly the bytes written.
    const auto at = pdf.rfind("startxref\n") + 10;
    pdf.replace(at, pdf.find('\n', at) - at, "17");  // points into the header
    const auto file = Write(pdf);
    EXPECT_THROW(Sign(file), SBException);
    EXPECT_EQ(ReadFile(file), pdf);
}

TEST_F(TElPDFDocumentTest, without_an_embedded_font_the_texts_use_a_standard_font) {
    const auto file = Write(MakePdf({{300, 300}}));
    Sign(file, [](TElPDFSignature& s) {
        s.Invisible = false;
        TElPDFSignatureWidgetProps& widget = s.WidgetProps();
        widget.OffsetX = 20;
        widget.OffsetY = 30;
        widget.Width = 200;
        widget.Height = 40;
        widget.BackgroundStyle = pbsCustom;
        TElPDFSignatureWidgetTextList& texts = widget.CustomText();
        // The first text is raw content that sets a red fill colour. The second places "Signed" at
        // x 5, y 20 with size 7, which appears below as "/T1_0 7 Tf 5 20 Td" with the text
        // hex-encoded.
        texts.Texts(texts.Add()).RawContent = "1.0 0.0 0.0 rg\r\n";
        texts.Add("Signed", 5, 20, 7);
    });
    const std::string fonts = CommandOutput("pdffonts " + Quoted(file));
    // pdffonts must list Helvetica, the standard font the texts fall back to.
    EXPECT_NE(fonts.find("Helvetica"), std::string::npos) << fonts;
    const std::string bytes = ReadFile(file);
    EXPECT_NE(bytes.find("1.0 0.0 0.0 rg\r\nBT /T1_0 7 Tf 5 20 Td <5369676E6564> Tj ET"),
              std::string::npos);
    const PdfSigReport report = PdfSig(file, pki_->NssFolder());
    ASSERT_EQ(report.signatures.size(), 1u) << report.output;
    EXPECT_TRUE(report.signatures[0].valid) << report.output;
}

TEST_F(TElPDFDocumentTest, an_ec_signer_signs_within_the_reserved_room) {
    // A P-256 signer issued by the same root, so that pdfsig trusts it.
    TempDir keys;
    const std::string subject = "/CN=Chữ ký EC";
    // Creates a P-256 key and a CSR, then has the suite's root sign it with serial 9 for 30 days;
    // -utf8 keeps the non-ASCII subject in UTF-8.
    ASSERT_EQ(RunCommand("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                         "-utf8 -subj '" +
                         subject + "' -keyout " + Quoted(keys / "ec.key") + " -out " +
                         Quoted(keys / "ec.csr") +
                         " 2>/dev/null && openssl x509 -req "
                         "-in " +
                         Quoted(keys / "ec.csr") + " -CA " + Quoted(pki_->RootPem()) + " -CAkey " +
                         Quoted(pki_->RootKey()) + " -set_serial 9 -days 30 -out " +
                         Quoted(keys / "ec.pem") + " 2>/dev/null"),
              0);
    TElX509Certificate ec;
    // Both loaders return 0 on success; the key loads into the same certificate object, so it can
    // sign.
    ASSERT_EQ(ec.LoadFromFileAuto((keys / "ec.pem").string(), ""), 0);
    ASSERT_EQ(ec.LoadKeyFromFileAuto((keys / "ec.key").string(), ""), 0);
    // Replaces the signer from SetUp with the EC certificate.
    signer_.Remove(0);
    signer_.Add(ec);

    const auto file = Write(MakePdf({{612, 792}}));
    Sign(file);
    const PdfSigReport report = PdfSig(file, pki_->NssFolder());
    ASSERT_EQ(report.signatures.size(), 1u) << report.output;
    EXPECT_TRUE(report.signatures[0].valid) << report.output;
    EXPECT_TRUE(report.signatures[0].trusted) << report.output;
    EXPECT_EQ(report.signatures[0].commonName, "Chữ ký EC");
}

// A one-page document whose font is object 8,388,606 (/Size 8388607), in a
// cross-reference subsection of its own: numbers 4 to 8,388,605 are free.
std::string TopNumberedPdf() {
    // Objects 1, 2, 3 and 8,388,606; each entry takes the object's offset before the object is
    // appended.
    const std::vector<std::pair<int, std::string>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3,
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 "
         "8388606 0 R >> >> >>"},
        {8388606, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}};
    std::string pdf = "%PDF-1.7\n";
    std::vector<std::string> entries;
    for (const auto& [number, body] : objects) {
        char entry[24];
        std::snprintf(entry, sizeof(entry), "%010zu 00000 n\r\n", pdf.size());
        entries.push_back(entry);
        pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Two subsections: "0 4" covers the free head and objects 1 to 3, and "8388606 1" covers the
    // font alone.
    return pdf + "xref\n0 4\n0000000000 65535 f\r\n" + entries[0] + entries[1] + entries[2] +
           "8388606 1\n" + entries[3] + "trailer\n<< /Size 8388607 /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

TEST_F(TElPDFDocumentTest, a_document_numbered_up_to_the_limit_signs_with_free_numbers) {
    const std::string original = TopNumberedPdf();
    const auto file = Write(original);
    // A visible first signature, so this update writes a widget and its appearance as well as the
    // signature.
    Sign(file, [](TElPDFSignature& s) {
        s.Invisible = false;
        s.WidgetProps().Width = 100;
        s.WidgetProps().Height = 20;
    });
    const std::string once = ReadFile(file);
    Sign(file);  // /Size is now 8388608: every new object takes a free number
    const std::string twice = ReadFile(file);
    EXPECT_TRUE(twice.substr(0, once.size()) == once);
    EXPECT_TRUE(once.substr(0, original.size()) == original);

    PdfSigReport report;
    ASSERT_NO_FATAL_FAILURE(ExpectTwoValidSignatures(file, report));

    // The new objects: the first takes the last number PDF allows, the
    // others free numbers from the lowest on.
    std::set<long long> numbers;
    // Only the bytes after the original are searched, so the objects of both updates count,
    // including the rewritten catalog and page.
    const std::string update = twice.substr(original.size());
    const std::regex header(R"(\n(\d+) 0 obj\n)");
    for (auto it = std::sregex_iterator(update.begin(), update.end(), header);
         it != std::sregex_iterator(); ++it) {
        numbers.insert(std::stoll((*it)[1]));
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.rbegin(), pdf_detail::kMaxObjectNumber);
    EXPECT_TRUE(numbers.count(4)) << "the lowest free number is 4";
    EXPECT_TRUE(numbers.count(1) && numbers.count(3));  // the catalog and the page, updated
    EXPECT_FALSE(numbers.count(8388606));               // the font stays as it was
}

// The writer starts from the given next number, and its callback supplies the free numbers, here 4
// and 9. It hands out the next number while that stays within kMaxObjectNumber, then the free
// numbers in the order given, then throws an SBException.
TEST(IncrementalWriterTest, new_objects_past_the_limit_take_free_numbers_until_none_is_left) {
    TMemoryStream stream;
    pdf_detail::IncrementalWriter writer(stream, pdf_detail::kMaxObjectNumber, [] {
        return std::vector<int>{4, 9};
    });
    EXPECT_EQ(writer.NewObjectNumber(), pdf_detail::kMaxObjectNumber);
    EXPECT_EQ(writer.NewObjectNumber(), 4);
    EXPECT_EQ(writer.NewObjectNumber(), 9);
    try {
        writer.NewObjectNumber();
        ADD_FAILURE() << "a number past the limit was given";
    } catch (const SBException& error) {
        EXPECT_NE(std::string(error.what()).find("no free object number within the limits"),
                  std::string::npos)
            << error.what();
    }
    // Built with a next number already past the limit and no free-number list, the writer fails on
    // the very first request.
    pdf_detail::IncrementalWriter noneFree(stream, pdf_detail::kMaxObjectNumber + 1);
    EXPECT_THROW(noneFree.NewObjectNumber(), SBException);
}

TEST_F(TElPDFDocumentTest, overlapping_cross_reference_sections_are_read_once) {
    struct Case {
        const char* name;
        std::string lastEntries;
        bool refused;
    };
    constexpr size_t kLines = 4000;  // about 340 KB
    for (const Case& c : {Case{"sound", "", false},
                          Case{"size_past_the_limit_at_the_end", " /Size 8388609", true}}) {
        SCOPED_TRACE(c.name);
        const std::string pdf = OverlappingSectionsPdf(kLines, c.lastEntries);
        const auto file = Write(pdf);
        if (c.refused) {
            EXPECT_THROW(Sign(file), SBException);
            EXPECT_TRUE(ReadFile(file) == pdf);
        } else {
            Sign(file);
            const PdfSigReport report = PdfSig(file, pki_->NssFolder());
            ASSERT_EQ(report.signatures.size(), 1u) << report.output;
            EXPECT_TRUE(report.signatures[0].valid) << report.output;
        }
        // The walk went through the whole run, and read each byte a few
        // times at most.
        EXPECT_GE(pdf_detail::ScannedByLastWalk(), kLines * (sizeof(kTableLikeLine) - 1));
        EXPECT_LE(pdf_detail::ScannedByLastWalk(), 3 * pdf.size());
    }
}

TEST_F(TElPDFDocumentTest, work_past_the_budget_ends_opening_and_signing) {
    const std::string sound = MakePdf({{612, 792}}, false, 256 * 1024);
    // qpdf rebuilds the cross-reference of this one from the whole file.
    const std::string damaged = OverlappingSectionsPdf(4000);
    enum class Phase { kOpen, kSign, kNone };
    struct Case {
        const char* name;
        // A reference to sound or damaged, both of which outlive the loop.
        const std::string& pdf;
        uint64_t units;
        Phase interrupted;
    };
    // Opening reads more than a kilobyte; signing digests the whole document.
    for (const Case& c : {Case{"open", sound, 1024, Phase::kOpen},
                          Case{"open_and_rebuild", damaged, damaged.size() / 2, Phase::kOpen},
                          Case{"sign", sound, sound.size() / 2, Phase::kSign},
                          Case{"enough", sound, 4 * sound.size(), Phase::kNone}}) {
        SCOPED_TRACE(c.name);
        const std::string& pdf = c.pdf;
        const auto file = Write(pdf);
        TFileStream stream(file.string(), fmOpenReadWrite);
        TElPDFDocument document;
        // reached records the phase entered last, so after an interruption it names where the work
        // stopped; kNone after Close means both phases ran.
        Phase reached = Phase::kNone;
        win::TInterruptReason reason = win::TInterruptReason::None;
        // A new budget of c.units units and 60 seconds for each case, created before Open so that
        // it is live through both phases.
        win::TWorkBudget budget(c.units, std::chrono::seconds(60));
        try {
            reached = Phase::kOpen;
            document.Open(stream);
            reached = Phase::kSign;
            document.Signatures(document.AddSignature()).SetHandler(&handler_);
            document.Close(true);
            reached = Phase::kNone;
        } catch (const win::TWorkInterrupted& interrupted) {
            reason = interrupted.Reason();
        }
        EXPECT_EQ(reached, c.interrupted);
        // Whether interrupted or saved, the document must no longer be open.
        EXPECT_FALSE(document.Opened());
        if (c.interrupted == Phase::kNone) {
            // Spending more units than the file has bytes shows the signature digest was charged
            // to this budget.
            EXPECT_GT(budget.Spent(), pdf.size());  // the digest was charged
            const PdfSigReport report = PdfSig(file, pki_->NssFolder());
            ASSERT_EQ(report.signatures.size(), 1u) << report.output;
            EXPECT_TRUE(report.signatures[0].valid) << report.output;
        } else {
            EXPECT_EQ(reason, win::TInterruptReason::Budget);
        }
    }
}

}  // namespace
