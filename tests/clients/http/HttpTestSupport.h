#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

// A temporary folder that also names the files in it.
class TTempFolder : public TempDir {
public:
    std::string File(const std::string& name) const { return (Path() / name).string(); }
};

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    WriteFile(path, bytes);
}

// A request as the server read it.
struct TRawRequest {
    std::string requestLine;
    std::vector<std::string> headerLines;  // without their CR LF
    std::string body;

    // The lines whose name is `name` (any case).
    std::vector<std::string> Headers(const std::string& name) const;
};
TRawRequest ParseRawRequest(const std::string& raw);

using TScopedEnv = ScopedEnv;

// Certificates made with the openssl program: a test CA and a server
// certificate for 127.0.0.1 that it signed, a self-signed server
// certificate for 127.0.0.1, and a folder holding the CA under its hash.
struct TTestCertificates {
    TTestCertificates();

    TempDir dir;
    std::string caFile;
    std::string caFolder;
    std::string serverCertificate;
    std::string serverKey;
    std::string selfSignedCertificate;
    std::string selfSignedKey;
};

// Made once per test program.
const TTestCertificates& TestCertificates();
