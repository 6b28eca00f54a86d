#pragma once

// Certificates and NSS databases for the tlsprobe tests, made once per test
// process in a temporary folder with openssl, certutil and pk12util.

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace tlsprobe::test {

struct Credential {
    std::filesystem::path certificate;  // PEM
    std::filesystem::path key;          // PEM, unencrypted
};

inline constexpr const char* kCaNickname = "Quillet Test CA";
inline constexpr const char* kClientNickname = "Quillet Test Client";
inline constexpr const char* kClientSubject = "CN=Quillet Test Client";
inline constexpr const char* kDatabasePassword = "db-secret";

class TestPki {
public:
    // Made on first use; removed when the process ends.
    static const TestPki& get();

    std::filesystem::path root;
    // Trusts the test CA for servers; holds the client certificate with its
    // key; no password.
    std::filesystem::path database;
    // The same, protected by kDatabasePassword.
    std::filesystem::path passwordDatabase;
    // A database that trusts nothing.
    std::filesystem::path emptyDatabase;

    std::filesystem::path caCertificate;  // the test CA, PEM

    Credential localhost;      // CN and DNS name localhost, issued by the test CA
    Credential otherHost;      // names other.example only, issued by the test CA
    Credential unknownIssuer;  // names localhost, issued by a CA no database holds

private:
    TestPki();
    ~TestPki() = default;

    TempDir folder_;
};

}  // namespace tlsprobe::test
