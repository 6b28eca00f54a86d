// docs/ENDPOINTS.md, the page author's reference, is kept true by these
// tests: its endpoints are the table's, in order; each one's parameters are
// those its row reads; its session guard is what the handler does with a
// wrong session. Its codes are kept true by the cases of
// tests/signing/EndpointCodesTest.cpp, which give each one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Dispatch.h"
#include "EndpointReference.h"
#include "Handlers.h"
#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "support/ScopedEnv.h"
#include "support/ScopedSettings.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The parameters that each row of agent/EndpointTable.cpp reads, in order.
std::map<std::string, std::vector<TDocumentedParameter>> ParametersOfTableRows(
    std::vector<std::string>& paths) {
    const std::string source = SourceFile("agent/EndpointTable.cpp");
    const std::regex row(R"re(\{"(/\w+)",)re");
    const std::regex read(R"re((Number)?Param\(p, "(\w+)"\))re");
    std::map<std::string, std::vector<TDocumentedParameter>> rows;
    std::vector<std::pair<std::string, size_t>> starts;
    for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
        starts.emplace_back((*it)[1], static_cast<size_t>(it->position()));
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1].second : source.size();
        const std::string text = source.substr(starts[i].second, end - starts[i].second);
        auto& parameters = rows[starts[i].first];
        for (std::sregex_iterator it(text.begin(), text.end(), read), stop; it != stop; ++it) {
            parameters.push_back({(*it)[2], (*it)[1].matched});
        }
        paths.push_back(starts[i].first);
    }
    return rows;
}

std::vector<std::string> TablePaths() {
    std::vector<std::string> paths;
    for (const TEndpoint& endpoint : EndpointTable()) paths.emplace_back(endpoint.path);
    return paths;
}

TEST(EndpointReferenceTest, lists_every_endpoint_of_the_table_in_order) {
    std::vector<std::string> documented;
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        documented.push_back(endpoint.path);
        EXPECT_TRUE(endpoint.parametersRowFound) << endpoint.path << ": no parameters row";
        EXPECT_TRUE(endpoint.sessionRowFound) << endpoint.path << ": no session row";
    }
    EXPECT_EQ(documented, TablePaths());
}

TEST(EndpointReferenceTest, gives_the_parameters_each_row_reads) {
    std::vector<std::string> sourcePaths;
    const auto rows = ParametersOfTableRows(sourcePaths);
    ASSERT_EQ(sourcePaths, TablePaths()) << "the rows of agent/EndpointTable.cpp were not all read";
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        const auto row = rows.find(endpoint.path);
        ASSERT_NE(row, rows.end()) << endpoint.path;
        EXPECT_EQ(endpoint.parameters, row->second) << endpoint.path;
    }
}

// What one call left: the recorded text and whether it answered.
struct TOutcome {
    std::u16string recorded;
    bool answered;
    bool operator==(const TOutcome&) const = default;
};

void PrintTo(const TOutcome& o, std::ostream* os) {
    *os << "recorded \"" << WideToUtf8(o.recorded) << "\", " << (o.answered ? "answered" : "empty");
}

// The handlers run in this process against an empty store, with a dialog
// program that cannot start (every dialog is cancelled) and no registry.
class EndpointGuardTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"MY", "ROOT", "CA"}) fs::create_directories(store_ / folder);
        TAgentSettings settings;
        settings.storeDir = store_.Path().string();
        settings.dialogProgram = (store_ / "no-dialog-program").string();
        settings_.emplace(settings);
        EndSession();
    }
    void TearDown() override {
        EndSession();
        LastErrorText.Clear();
        settings_.reset();
    }

    static void EndSession() {
        Session.sessionId.Clear();
        Session.expiry = 0;
    }

    static std::string OpenSession() {
        std::string reply;
        HandleGetSession(reply);
        return reply.substr(3);  // after the byte-order mark
    }

    static TOutcome Call(const std::string& path, const std::string& sessionID) {
        LastErrorText.Set(u"before");
        std::string reply;
        RunEndpoint(EndpointTable(), path, "sessionID=" + sessionID, reply);
        return {std::u16string(LastErrorText.Text()), !reply.empty()};
    }

    TempDir store_;
    TempDir runtime_;
    ScopedEnv runtimeFolder_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
    std::optional<ScopedSettings> settings_;
};

// A guarded endpoint records its session code for a wrong session and
// passes the guard with the right one; any other endpoint does the same
// with either.
TEST_F(EndpointGuardTest, each_endpoint_guards_its_session_as_documented) {
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        SCOPED_TRACE(endpoint.path);
        EndSession();
        const TOutcome wrong = Call(endpoint.path, "0123456789abcdef0123456789abcdef");
        const TOutcome right = Call(endpoint.path, OpenSession());
        if (endpoint.guardCode.empty()) {
            EXPECT_EQ(wrong, right);
        } else {
            const std::u16string code(endpoint.guardCode.begin(), endpoint.guardCode.end());
            EXPECT_EQ(wrong, (TOutcome{code, false}));
            EXPECT_NE(right.recorded, code);
        }
    }
}

}  // namespace
