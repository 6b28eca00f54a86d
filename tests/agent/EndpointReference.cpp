/*
 * Reads docs/ENDPOINTS.md into TDocumentedEndpoint records for the reference tests. Each "## /"
 * heading starts a record. The parameters, session and code rows that follow fill in the latest
 * record. A malformed session row or a repeated code is reported as a gtest failure while reading,
 * and nothing is thrown.
 */
#include "EndpointReference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/TextUtils.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

std::string SourceFile(const std::string& path) {
    // The path is taken relative to QUILLET_SOURCE_DIR, so the tests read the tree's own files
    // whatever the working directory.
    return ReadFile(fs::path(QUILLET_SOURCE_DIR) / path);
}

void PrintTo(const TDocumentedParameter& p, std::ostream* os) {
    *os << p.name << (p.number ? " (number)" : "");
}

// The "## /path" sections with their parameters, session and code rows.
std::vector<TDocumentedEndpoint> ReadReference() {
    // Each backticked word is one parameter, and " (number)" after it marks a number; "`count`
    // (number)" gives {"count", true}.
    const std::regex parameter(R"(`(\w+)`( \(number\))?)");
    // A code row starts with a six-digit code that begins with 1, such as "| 101200 |".
    const std::regex codeRow(R"(^\| (1\d{5}) \|)");
    std::vector<TDocumentedEndpoint> endpoints;
    for (const std::string& line : SplitString(SourceFile("docs/ENDPOINTS.md"), '\n')) {
        if (line.rfind("## ", 0) == 0) {
            // Any other "## " heading is skipped, and the rows after it still go to the previous
            // endpoint.
            if (line.rfind("## /", 0) == 0) {
                endpoints.emplace_back();
                endpoints.back().path = line.substr(3);
            }
            continue;
        }
        // Rows before the first endpoint heading belong to no record and are ignored.
        if (endpoints.empty()) continue;
        TDocumentedEndpoint& endpoint = endpoints.back();
        std::smatch match;
        if (line.rfind("| parameters |", 0) == 0) {
            endpoint.parametersRowFound = true;
            for (std::sregex_iterator it(line.begin(), line.end(), parameter), end; it != end;
                 ++it) {
                endpoint.parameters.push_back({(*it)[1], (*it)[2].matched});
            }
        } else if (line.rfind("| session |", 0) == 0) {
            endpoint.sessionRowFound = true;
            if (std::regex_search(line, match, std::regex(R"(\| needed: (1\d{5}) \|)"))) {
                endpoint.guardCode = match[1];
            } else {
                // A session row without a needed code must read exactly this. guardCode then stays
                // empty, which means no session is needed.
                EXPECT_EQ(line, "| session | not needed |") << endpoint.path;
            }
        } else if (std::regex_search(line, match, codeRow)) {
            // insert returns false for a code already in the set.
            EXPECT_TRUE(endpoint.codes.insert(match[1]).second)
                << endpoint.path << " lists " << match[1] << " twice";
        }
    }
    return endpoints;
}
