#pragma once

// docs/ENDPOINTS.md as the tests read it: one section per endpoint with its
// parameters, session and code rows.
#include <ostream>
#include <set>
#include <string>
#include <vector>

struct TDocumentedParameter {
    std::string name;
    bool number = false;
    bool operator==(const TDocumentedParameter&) const = default;
};

void PrintTo(const TDocumentedParameter& p, std::ostream* os);

// One endpoint's section of the reference.
struct TDocumentedEndpoint {
    std::string path;
    std::vector<TDocumentedParameter> parameters;
    bool parametersRowFound = false;
    std::string guardCode;  // empty: no session needed
    bool sessionRowFound = false;
    std::set<std::string> codes;
};

// The "## /path" sections, in the reference's order.
std::vector<TDocumentedEndpoint> ReadReference();

// A file of the source tree, read whole.
std::string SourceFile(const std::string& path);
