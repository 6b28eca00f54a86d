/*
 * Builds fixtures for PDF signature tests by running command-line tools and reading their output.
 * The PdfTestPki constructor uses openssl to make a chain (a self-signed root, an intermediate CA
 * signed by it, and a signer signed by the intermediate) plus an unrelated self-signed
 * certificate. It then copies the chain into store folders and imports only the root into an NSS
 * database with certutil. MakePdf writes a small PDF by hand, computing its cross-reference
 * offsets itself, and can optionally repack it with qpdf. PdfSig and QpdfCheck turn pdfsig output
 * and the exit status of qpdf --check into values that tests can assert on.
 */
#include "PdfTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace {

// Throws with the command's combined output on any nonzero status, including -1 for a failed start
// or abnormal exit, so fixture building stops at the first tool that fails.
void Run(const std::string& command) {
    int status = 0;
    const std::string output = CommandOutput(command, &status);
    if (status != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
}

// Only trailing newlines, carriage returns and spaces are removed, so CRLF output still compares
// equal to the exact sentences checked in PdfSig.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Single quotes keep a path that contains spaces as one shell argument.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::string CommandOutput(const std::string& commandLine, int* status) {
    // Appending 2>&1 sends standard error into the same pipe, so failure messages end up in the
    // returned text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((commandLine + " 2>&1").c_str(), "r"),
                                               &pclose);
    std::string output;
    char buffer[4096];
    size_t got = 0;
    while (pipe && (got = fread(buffer, 1, sizeof(buffer), pipe.get())) > 0) {
        output.append(buffer, got);
    }
    // release() hands the stream to this explicit pclose so the deleter does not close it again; a
    // failed popen gives -1.
    const int raw = pipe ? pclose(pipe.release()) : -1;
    // A process killed by a signal, or a pclose error, maps to -1, which Run treats as failure.
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

PdfTestPki::PdfTestPki() {
    const auto& d = dir_;
    WriteFile(d / "ca.ext",
              "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    WriteFile(d / "leaf.ext",
              "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
    // The steps must run in this order, because each certificate is signed with keys and
    // certificates written by earlier steps (root, then intermediate, then signer).
    Run("openssl req -x509 -newkey rsa:2048 -nodes -utf8 -subj '/C=VN/O=Quillet/CN=Quillet Test "
        "Root' -keyout " +
        Quoted(d / "root.key") + " -out " + Quoted(RootPem()) +
        " -days 3650 -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign");
    Run("openssl req -new -newkey rsa:2048 -nodes -utf8 -subj '/C=VN/O=Quillet/CN=Quillet Test "
        "Issuing CA' -keyout " +
        Quoted(d / "ca.key") + " -out " + Quoted(d / "ca.csr"));
    Run("openssl x509 -req -in " + Quoted(d / "ca.csr") + " -CA " + Quoted(RootPem()) + " -CAkey " +
        Quoted(d / "root.key") + " -set_serial 2 -days 3650 -extfile " + Quoted(d / "ca.ext") +
        " -out " + Quoted(d / "ca.pem"));
    // -utf8 makes openssl read the subject as UTF-8, so the non-ASCII organisation and kSignerName
    // characters are kept.
    Run("openssl req -new -newkey rsa:2048 -nodes -utf8 -subj '/C=VN/O=Công ty Đức Thành/CN=" +
        std::string(kSignerName) + "' -keyout " + Quoted(SignerKey()) + " -out " +
        Quoted(d / "signer.csr"));
    Run("openssl x509 -req -in " + Quoted(d / "signer.csr") + " -CA " + Quoted(d / "ca.pem") +
        " -CAkey " + Quoted(d / "ca.key") + " -set_serial 3 -days 365 -extfile " +
        Quoted(d / "leaf.ext") + " -out " + Quoted(SignerPem()));

    // The stranger is in no store folder and not in the NSS database.
    Run("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Stranger' -keyout " +
        Quoted(d / "stranger.key") + " -out " + Quoted(d / "stranger.pem") + " -days 30");

    for (const char* store : {"MY", "CA", "ROOT"}) {
        std::filesystem::create_directories(StoreFolder() / store);
    }
    std::filesystem::copy_file(SignerPem(), StoreFolder() / "MY" / "signer.pem");
    std::filesystem::copy_file(SignerKey(), StoreFolder() / "MY" / "signer.key");
    std::filesystem::copy_file(d / "ca.pem", StoreFolder() / "CA" / "ca.pem");
    std::filesystem::copy_file(RootPem(), StoreFolder() / "ROOT" / "root.pem");

    std::filesystem::create_directories(NssFolder());
    // The NSS database gets no password and trusts only the root, with flags CT,C,C.
    Run("certutil -N -d sql:" + Quoted(NssFolder()) + " --empty-password");
    Run("certutil -A -d sql:" + Quoted(NssFolder()) + " -n root -t CT,C,C -i " + Quoted(RootPem()));
}

// With withKey false the certificate is loaded without its private key; a nonzero return from
// either load throws.
TElX509Certificate PdfTestPki::Signer(bool withKey) const {
    TElX509Certificate certificate;
    if (certificate.LoadFromFileAuto(SignerPem().string(), "") != 0 ||
        (withKey && certificate.LoadKeyFromFileAuto(SignerKey().string(), "") != 0)) {
        throw std::runtime_error("cannot load the test signer");
    }
    return certificate;
}

TElX509Certificate PdfTestPki::Stranger() const {
    TElX509Certificate certificate;
    if (certificate.LoadFromFileAuto((dir_ / "stranger.pem").string(), "") != 0 ||
        certificate.LoadKeyFromFileAuto((dir_ / "stranger.key").string(), "") != 0) {
        throw std::runtime_error("cannot load the stranger certificate");
    }
    return certificate;
}

std::string MakePdf(const std::vector<std::pair<int, int>>& pageSizes, bool compressed,
                    size_t padding) {
    // Objects: 1 catalog, 2 pages, 3 font, then a page and its content for
    // each page.
    std::vector<std::string> objects(3);
    std::string kids;
    for (size_t i = 0; i < pageSizes.size(); ++i) {
        // Page i is object 4+2i and its content is object 5+2i. For two pages this gives objects 4
        // and 5, then 6 and 7, and kids becomes "4 0 R 6 0 R ".
        const int page = static_cast<int>(4 + 2 * i);
        kids += std::to_string(page) + " 0 R ";
        // Padding is added before /Length is measured, so the length still matches the stream.
        const std::string content = "BT /F1 12 Tf 72 200 Td (Page " + std::to_string(i + 1) +
                                    ") Tj ET" + std::string(i == 0 ? padding : 0, ' ');
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(pageSizes[i].first) +
            " " + std::to_string(pageSizes[i].second) + "] /Contents " + std::to_string(page + 1) +
            " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    // These slots are filled after the loop because the Pages object needs the kids list and the
    // page count.
    objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    objects[1] =
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageSizes.size()) + " >>";
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

    std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each offset is the byte position where "N 0 obj" starts, which is what the xref entry
        // must hold.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The count includes object 0, the free entry. Each entry is exactly 20 bytes: a 10-digit
    // offset, a space, a 5-digit generation, a space, a flag, then CR LF.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu 00000 n\r\n", offset);
        pdf += line;
    }
    // startxref gives the byte offset of the "xref" keyword, recorded before the table was
    // appended.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R /ID [<00112233445566778899AABBCCDDEEFF> "
           "<00112233445566778899AABBCCDDEEFF>] >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    if (!compressed) return pdf;

    // qpdf reads the plain file and writes the packed one inside a temporary folder that exists
    // only during this call.
    TempDir dir;
    WriteFile(dir / "plain.pdf", pdf);
    Run("qpdf --object-streams=generate " + Quoted(dir / "plain.pdf") + " " +
        Quoted(dir / "packed.pdf"));
    return ReadFile(dir / "packed.pdf");
}

PdfSigReport PdfSig(const std::filesystem::path& file, const std::filesystem::path& nssFolder) {
    PdfSigReport report;
    // pdfsig's exit status is ignored; only its text is parsed.
    report.output = CommandOutput("pdfsig -nssdir sql:" + Quoted(nssFolder) + " " + Quoted(file));
    std::istringstream lines(report.output);
    std::string line;
    // The lambda reads the current line by reference, so it parses whatever getline last loaded.
    const auto value = [&](const std::string& label) -> std::string {
        const auto at = line.find(label);
        return at == std::string::npos ? std::string() : Trimmed(line.substr(at + label.size()));
    };
    while (std::getline(lines, line)) {
        // Lines before the first "Signature #" header are skipped; rfind at position 0 only tests
        // the start of the line.
        if (line.rfind("Signature #", 0) == 0) {
            report.signatures.emplace_back();
            continue;
        }
        if (report.signatures.empty()) continue;
        PdfSigSignature& s = report.signatures.back();
        // The first matching label wins. valid and trusted become true only for the exact
        // sentence, so any other wording leaves them false.
        if (line.find("Signer Certificate Common Name: ") != std::string::npos) {
            s.commonName = value("Signer Certificate Common Name: ");
        } else if (line.find("Signature Validation: ") != std::string::npos) {
            s.valid = value("Signature Validation: ") == "Signature is Valid.";
        } else if (line.find("Certificate Validation: ") != std::string::npos) {
            s.trusted = value("Certificate Validation: ") == "Certificate is Trusted.";
        } else if (line.find("Total document signed") != std::string::npos) {
            s.wholeDocument = true;
        } else if (line.find("Signature Type: ") != std::string::npos) {
            s.subFilter = value("Signature Type: ");
        } else if (line.find("Signing Hash Algorithm: ") != std::string::npos) {
            s.hash = value("Signing Hash Algorithm: ");
        } else if (line.find("Reason: ") != std::string::npos) {
            s.reason = value("Reason: ");
        }
    }
    return report;
}

// Only exit status 0 passes; output receives the combined text if it is not null.
bool QpdfCheck(const std::filesystem::path& file, std::string* output) {
    int status = 0;
    const std::string text = CommandOutput("qpdf --check " + Quoted(file), &status);
    if (output) *output = text;
    return status == 0;
}
