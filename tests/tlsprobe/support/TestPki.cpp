/*
 * Builds the test PKI on first use by running openssl, certutil and pk12util through run_tool.
 * Each later step reads files an earlier one wrote, so the constructor's order matters: a CA comes
 * before what it issues, and the client bundle before the databases that import it. nextSerial is
 * shared by every certificate issued in the process.
 */
#include "support/TestPki.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/ChildProcess.h"

namespace tlsprobe::test {
namespace {

namespace fs = std::filesystem;

// Options for a fresh P-256 EC key; -nodes leaves the key file unencrypted, as Credential expects.
const std::vector<std::string> kNewEcKey = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};

// Takes the left list by value and appends the right one. Three arguments plus the five of
// kNewEcKey give eight.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Self-signed CA valid for 30 days, with files named after the common name: make_ca(root,
// "Stranger CA") writes "Stranger CA.pem" and "Stranger CA.key".
Credential make_ca(const fs::path& dir, const std::string& name) {
    Credential ca{dir / (name + ".pem"), dir / (name + ".key")};
    run_tool(std::vector<std::string>{"openssl", "req", "-x509"} + kNewEcKey +
             std::vector<std::string>{"-keyout", ca.key, "-out", ca.certificate, "-subj",
                                      "/CN=" + name, "-days", "30", "-addext",
                                      "basicConstraints=critical,CA:TRUE", "-addext",
                                      "keyUsage=critical,keyCertSign,cRLSign"});
    return ca;
}

// Incremented for each issued certificate, so certificates from both CAs get distinct serials 1,
// 2, 3 and so on.
int nextSerial = 1;

Credential issue(const fs::path& dir, const Credential& ca, const std::string& file,
                 const std::string& commonName, const std::string& extensions) {
    Credential issued{dir / (file + ".pem"), dir / (file + ".key")};
    const fs::path request = dir / (file + ".csr");
    run_tool(std::vector<std::string>{"openssl", "req"} + kNewEcKey +
             std::vector<std::string>{"-keyout", issued.key, "-out", request, "-subj",
                                      "/CN=" + commonName});
    const fs::path extensionFile = dir / (file + ".ext");
    std::ofstream(extensionFile) << extensions << "\n";
    run_tool({"openssl", "x509", "-req", "-in", request, "-CA", ca.certificate, "-CAkey", ca.key,
              "-set_serial", std::to_string(nextSerial++), "-days", "30", "-extfile", extensionFile,
              "-out", issued.certificate});
    return issued;
}

void make_database(const fs::path& database, const std::string& password, const Credential& ca,
                   const fs::path& clientBundle) {
    fs::create_directories(database);
    // The password file sits beside the database, not inside it: db gives db.pw. It is written
    // even for an empty password because the later -f and -k options read it.
    const fs::path passwordFile = database.parent_path() / (database.filename().string() + ".pw");
    std::ofstream(passwordFile) << password << "\n";
    const std::string db = "sql:" + database.string();
    if (password.empty()) {
        run_tool({"certutil", "-N", "-d", db, "--empty-password"});
    } else {
        run_tool({"certutil", "-N", "-d", db, "-f", passwordFile});
    }
    // Trust flags CT in the SSL field only: the CA is trusted for both server and client
    // certificates.
    run_tool({"certutil", "-A", "-d", db, "-n", kCaNickname, "-t", "CT,,", "-a", "-i",
              ca.certificate, "-f", passwordFile});
    // -W "" matches the empty export password that the constructor's pkcs12 -passout pass: set.
    run_tool({"pk12util", "-i", clientBundle, "-d", db, "-W", "", "-k", passwordFile});
}

}  // namespace

const TestPki& TestPki::get() {
    // Function-local static: built on the first call and destroyed, with its folder, at exit.
    static const TestPki pki;
    return pki;
}

TestPki::TestPki() {
    root = folder_.Path();
    const Credential ca = make_ca(root, kCaNickname);
    caCertificate = ca.certificate;
    const std::string serverUse = "extendedKeyUsage=serverAuth\n";
    localhost =
        issue(root, ca, "localhost", "localhost", serverUse + "subjectAltName=DNS:localhost");
    otherHost =
        issue(root, ca, "other", "other.example", serverUse + "subjectAltName=DNS:other.example");
    // This CA goes into no database, so unknownIssuer fails verification.
    const Credential strangerCa = make_ca(root, "Stranger CA");
    unknownIssuer = issue(root, strangerCa, "stranger", "localhost",
                          serverUse + "subjectAltName=DNS:localhost");
    const Credential client =
        issue(root, ca, "client", "Quillet Test Client", "extendedKeyUsage=clientAuth");

    const fs::path clientBundle = root / "client.p12";
    run_tool({"openssl", "pkcs12", "-export", "-in", client.certificate, "-inkey", client.key,
              "-name", kClientNickname, "-passout", "pass:", "-out", clientBundle});

    database = root / "db";
    passwordDatabase = root / "db-password";
    make_database(database, "", ca, clientBundle);
    make_database(passwordDatabase, kDatabasePassword, ca, clientBundle);
    emptyDatabase = root / "db-empty";
    fs::create_directories(emptyDatabase);
    run_tool({"certutil", "-N", "-d", "sql:" + emptyDatabase.string(), "--empty-password"});
}

}  // namespace tlsprobe::test
