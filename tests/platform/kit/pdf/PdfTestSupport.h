#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kit/x509/TElX509Certificate.h"
#include "support/TempDir.h"

// Certificates for the PDF signature tests, made with the openssl command:
// a root CA, an intermediate CA and a signer with a Vietnamese name. The
// store folder holds the signer in MY, the intermediate in CA and the root
// in ROOT; the NSS database that pdfsig reads trusts the root only.
class PdfTestPki {
public:
    PdfTestPki();

    static constexpr char kSignerName[] = "Người Ký Thử";

    std::filesystem::path StoreFolder() const { return dir_ / "store"; }
    std::filesystem::path NssFolder() const { return dir_ / "nss"; }
    std::filesystem::path RootPem() const { return dir_ / "root.pem"; }
    std::filesystem::path RootKey() const { return dir_ / "root.key"; }
    std::filesystem::path SignerPem() const { return dir_ / "signer.pem"; }
    std::filesystem::path SignerKey() const { return dir_ / "signer.key"; }
    TElX509Certificate Signer(bool withKey = true) const;
    // A self-signed certificate with its key that no store trusts.
    TElX509Certificate Stranger() const;

private:
    TempDir dir_;
};

// A PDF made by the tests: one page per (width, height), each showing
// "Page N" near its lower-left corner. With `compressed`, qpdf rewrites it
// with object streams and a cross-reference stream. `padding` spaces end the
// first page's content, to make a document of a given size.
std::string MakePdf(const std::vector<std::pair<int, int>>& pageSizes, bool compressed = false,
                    size_t padding = 0);

// What pdfsig says about each signature of a file, checked against the NSS
// database of the test PKI.
struct PdfSigSignature {
    std::string commonName;
    std::string reason;
    bool valid = false;          // "Signature is Valid."
    bool trusted = false;        // "Certificate is Trusted."
    bool wholeDocument = false;  // "Total document signed"
    std::string subFilter;
    std::string hash;
};
struct PdfSigReport {
    std::vector<PdfSigSignature> signatures;
    std::string output;  // for failure messages
};
PdfSigReport PdfSig(const std::filesystem::path& file, const std::filesystem::path& nssFolder);

// `qpdf --check` passes (exit status 0 or 3 = warnings only is a failure).
bool QpdfCheck(const std::filesystem::path& file, std::string* output = nullptr);

// Output of a command with its standard error; the exit status in `status`.
std::string CommandOutput(const std::string& commandLine, int* status = nullptr);

std::string Quoted(const std::filesystem::path& path);
