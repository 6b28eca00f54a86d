#pragma once

#include <filesystem>
#include <string>

// Helpers that tests use to make certificates and keys with the openssl
// program in a private temporary folder.
namespace test_certificates {

// A fresh folder under the temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command with its output discarded; fails the test when it
// does not exit with 0.
void Run(const std::string& command);

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM, PKCS #8, unencrypted
};

// A self-signed localhost server certificate (P-256) with its key.
CertificateFiles MakeServerCertificate(const TempFolder& folder,
                                       const std::string& name = "server");

}  // namespace test_certificates
