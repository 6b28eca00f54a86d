/*
 * Gives tests a private temporary folder and runs shell commands, mainly openssl, to fill it.
 * TempFolder creates its directory with mkdtemp and removes it with all its contents when
 * destroyed. Run and MakeServerCertificate write their files into such a folder.
 */
#include "TestCertificates.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

namespace test_certificates {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's writable buffer.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void Run(const std::string& command) {
    // The parentheses group the whole && chain, so the redirect silences every command in it and
    // the status is that of the chain.
    const int status = std::system(("(" + command + ") >/dev/null 2>&1").c_str());
    ASSERT_EQ(status, 0) << command;
}

CertificateFiles MakeServerCertificate(const TempFolder& folder, const std::string& name) {
    CertificateFiles files{folder.File(name + ".crt"), folder.File(name + ".key")};
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
        " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1"
        " -keyout '" +
        files.key + "' -out '" + files.certificate + "'");
    return files;
}

}  // namespace test_certificates
