// docs/ENDPOINTS.md, the page author's reference, is kept true by these
// tests: its endpoints are the table's, in order; each one's parameters are
// those its row declares, and its handler reads them all; its session guard
// is what the handler does with a wrong session. Its codes are kept true by
// the cases of tests/signing/EndpointCodesTest.cpp, which give each one.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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

// The parameters a row declares, as the reference writes them.
std::vector<TDocumentedParameter> DeclaredParameters(const TEndpoint& endpoint) {
    std::vector<TDocumentedParameter> parameters;
    for (const TParameter& parameter : endpoint.parameters) {
        parameters.push_back(
            {std::string(parameter.name), parameter.kind == TParameterKind::Number});
    }
    return parameters;
}

const TEndpoint* TableRow(const std::string& path) {
    for (const TEndpoint& endpoint : EndpointTable()) {
        if (endpoint.path == path) return &endpoint;
    }
    return nullptr;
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

TEST(EndpointReferenceTest, gives_the_parameters_each_row_declares) {
    for (const TDocumentedEndpoint& endpoint : ReadReference()) {
        const TEndpoint* row = TableRow(endpoint.path);
        ASSERT_NE(row, nullptr) << endpoint.path;
        EXPECT_EQ(endpoint.parameters, DeclaredParameters(*row)) << endpoint.path;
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

// Each row hands its handler every parameter it declares and reads no
// other (an undeclared name throws).
TEST_F(EndpointGuardTest, each_row_reads_every_parameter_it_declares) {
    for (const TEndpoint& endpoint : EndpointTable()) {
        SCOPED_TRACE(std::string(endpoint.path));
        EndSession();
        TRequestParams params = {{"sessionID", "0123456789abcdef0123456789abcdef"}};
        for (const TParameter& parameter : endpoint.parameters) params.emplace(parameter.name, "1");
        const TEndpointArguments arguments(params, endpoint.parameters);
        std::string reply;
        std::lock_guard<std::mutex> lock(AgentStateLock);
        EXPECT_NO_THROW(endpoint.invoke(arguments, reply));
        EXPECT_EQ(arguments.Unread(), std::vector<std::string_view>{});
    }
}

}  // namespace
