/*
 * Test helpers that split raw request bytes recorded by the test server into request line, header
 * lines and body. They also make TLS certificates with the openssl program, built once and kept
 * for the whole test program.
 */
#include "HttpTestSupport.h"

#include <strings.h>

#include <cstdlib>
#include <stdexcept>

// A line matches when it is longer than the name, a colon follows the name directly, and the
// prefix is equal ignoring case. So "X-One" matches "x-one: 2" but not "X-OneMore: 1", and the
// whole line is returned.
std::vector<std::string> TRawRequest::Headers(const std::string& name) const {
    std::vector<std::string> found;
    for (const std::string& line : headerLines) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// Every line ends at or before the blank line, so the CR LF search in the loop always finds one.
// Example: "GET / HTTP/1.1\r\nHost: h\r\n\r\nxy" gives the request line "GET / HTTP/1.1", one
// header "Host: h" and the body "xy".
TRawRequest ParseRawRequest(const std::string& raw) {
    TRawRequest request;
    const size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) throw std::runtime_error("no header end in request");
    size_t start = 0;
    while (start < headerEnd) {
        const size_t end = raw.find("\r\n", start);
        const std::string line = raw.substr(start, end - start);
        if (start == 0) {
            request.requestLine = line;
        } else {
            request.headerLines.push_back(line);
        }
        start = end + 2;
    }
    request.body = raw.substr(headerEnd + 4);
    return request;
}

namespace {

void Run(const std::string& commandLine) {
    // Error output is discarded, and a nonzero result throws with the command text.
    if (RunCommand(commandLine + " 2>/dev/null") != 0) {
        throw std::runtime_error("failed: " + commandLine);
    }
}

}  // namespace

TTestCertificates::TTestCertificates() {
    const std::string folder = dir.Path().string();
    const std::string newKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    caFile = folder + "/ca.crt";
    caFolder = folder + "/trusted";
    serverCertificate = folder + "/server.crt";
    serverKey = folder + "/server.key";
    selfSignedCertificate = folder + "/self.crt";
    selfSignedKey = folder + "/self.key";

    // The paths are set before any command runs because the commands write to them. The CA is made
    // first since its key signs the server certificate.
    Run("openssl req -x509 " + newKey + " -days 2 -subj '/CN=Quillet Test CA' -keyout " + folder +
        "/ca.key -out " + caFile);
    WriteFile(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    Run("openssl req " + newKey + " -subj /CN=127.0.0.1 -keyout " + serverKey + " -out " + folder +
        "/server.csr");
    Run("openssl x509 -req -days 2 -in " + folder + "/server.csr -CA " + caFile + " -CAkey " +
        folder + "/ca.key -CAcreateserial -extfile " + folder + "/server.ext -out " +
        serverCertificate);
    Run("openssl req -x509 " + newKey + " -days 2 -subj /CN=127.0.0.1" +
        " -addext subjectAltName=IP:127.0.0.1 -keyout " + selfSignedKey + " -out " +
        selfSignedCertificate);
    // openssl rehash adds the hash-named links that a certificate folder lookup needs.
    Run("mkdir " + caFolder + " && cp " + caFile + " " + caFolder + " && openssl rehash " +
        caFolder);
}

const TTestCertificates& TestCertificates() {
    // The function-local static is built on the first call only and lives until the program ends,
    // so its temporary folder outlives every test.
    static const TTestCertificates certificates;
    return certificates;
}
