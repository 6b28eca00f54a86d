// A machine without a display, as the README sets it up: the store made by
// its test-certificate recipe, and scripts/dialog-stand-in as the real
// agent's dialog program, answering from the agent's environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = QUILLET_SOURCE_DIR;

// The README's recipe: the sh block of "A test certificate", with the
// password it documents as the one setting to change.
std::string ReadmeRecipe(const std::string& password) {
    const std::string readme = ReadFile(kSourceDir / "README.md");
    const size_t section = readme.find("\n## A test certificate\n");
    // The block runs from the first sh fence after the heading to the next fence line; 6 is the
    // length of "```sh\n".
    const size_t begin = readme.find("```sh\n", section);
    const size_t end = readme.find("```\n", begin + 6);
    // Any missing piece fails the test and gives an empty recipe.
    if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << "README: no sh block under \"A test certificate\"";
        return "";
    }
    const std::string recipe = readme.substr(begin + 6, end - begin - 6);
    // multiline lets ^ and $ match at each line, so only the whole password= line is replaced; the
    // check reports a recipe with no such line, where the password would stay as written.
    const std::regex passwordLine("^password=.*$", std::regex::multiline);
    EXPECT_TRUE(std::regex_search(recipe, passwordLine)) << recipe;
    // The single quotes keep a password with a space, such as "s3cret pass", as one word.
    return std::regex_replace(recipe, passwordLine, "password='" + password + "'");
}

// Drops the three bytes only when they open the text; any other text is returned unchanged.
std::string WithoutBom(std::string text) {
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

struct StandInCase {
    const char* name;
    std::string filePassword;  // the recipe's; empty: none
    std::map<std::string, std::string> environment;
    bool chosen;  // a certificate comes out of the choice
};

void PrintTo(const StandInCase& testCase, std::ostream* out) { *out << testCase.name; }

class DialogStandIn : public testing::TestWithParam<StandInCase> {
protected:
    void SetUp() override {
        AgentProcess::Options options;
        options.settings = "[store]\ndir = " + Store().string() + "\n[dialog]\nprogram = " +
                           (kSourceDir / "scripts/dialog-stand-in").string() + "\n";
        for (const char* name :
             {"QUILLET_DIALOG_OPEN", "QUILLET_DIALOG_SAVE", "QUILLET_DIALOG_PASSWORD"}) {
            // Every dialog variable is set empty first, so a value from the runner's own
            // environment cannot answer a case that leaves it out; the case's values then
            // override.
            options.environment[name] = "";
        }
        for (const auto& [name, value] : GetParam().environment) options.environment[name] = value;
        agent_ = std::make_unique<AgentProcess>(options);
        agent_->Start();
        // The store is made while the agent runs: it takes new files as they come.
        WriteFile(folder_ / "recipe.sh", ReadmeRecipe(GetParam().filePassword));
        // XDG_DATA_HOME points the recipe into folder_/data, where Store() and the agent's
        // settings look; bash -e stops at the first failing command, and its log is shown on
        // failure.
        ASSERT_EQ(RunCommand("cd " + folder_.Path().string() + " && XDG_DATA_HOME=" +
                             (folder_ / "data").string() + " bash -e recipe.sh > recipe.log 2>&1"),
                  0)
            << ReadFile(folder_ / "recipe.log");
    }

    // Must match where the recipe writes under XDG_DATA_HOME and where the settings point the
    // agent.
    fs::path Store() const { return folder_ / "data" / "quillet" / "certstore"; }

    std::string Post(const std::string& path, const std::string& body = "") {
        const HttpAnswer answer = HttpRequest(kHttpPort, "POST", path, body);
        EXPECT_EQ(answer.status, 200) << path;
        // Each body is compared without leading BOM bytes.
        return WithoutBom(answer.body);
    }

    // The SHA-1 thumbprint of the recipe's certificate, as openssl reads it.
    std::string RecipeThumbprint() {
        // Reads the certificate out of the recipe's .p12 with the case's password and writes its
        // SHA-1 fingerprint as a line of the form name=hex with colons. The part after '=' then
        // loses its colons and line end to compare with the agent's hex.
        const int status = RunCommand(
            "openssl pkcs12 -in " + (Store() / "MY" / "test-signer.p12").string() +
            " -passin 'pass:" + GetParam().filePassword + "' -nokeys -clcerts" +
            " | openssl x509 -noout -fingerprint -sha1 > " + folder_.File("thumbprint.txt"));
        EXPECT_EQ(status, 0);
        std::string line = ReadFile(folder_ / "thumbprint.txt");
        line = line.substr(line.find('=') + 1);
        std::erase(line, ':');
        std::erase(line, '\n');
        return line;
    }

    TempDir folder_;
    std::unique_ptr<AgentProcess> agent_;
};

TEST_P(DialogStandIn, answers_the_agents_dialogs_from_its_environment) {
    const std::string session = Post("/getSession");
    // A session id has 32 characters, and the calls below pass it as sessionID.
    ASSERT_EQ(session.size(), 32u);
    const std::string certificate = Post("/getCertificate", "sessionID=" + session);
    const std::string thumbprint = Post("/getThumprint", "sessionID=" + session);
    if (GetParam().chosen) {
        // On failure, getLastErr is printed to show why.
        EXPECT_FALSE(certificate.empty()) << Post("/getLastErr");
        EXPECT_EQ(thumbprint, RecipeThumbprint());
        // The chain leads to the recipe's CA in ROOT.
        EXPECT_FALSE(Post("/getCert2SignFile", "sessionID=" + session).empty())
            << Post("/getLastErr");
        WriteFile(folder_ / "in.xml", "<doc><p>Hợp đồng</p></doc>\n");
        const std::string output = folder_.File("out.xml");
        // A successful fileSign answers with the output path.
        EXPECT_EQ(
            Post("/fileSign", "sessionID=" + session + "&inputFile=" + folder_.File("in.xml") +
                                  "&outputFile=" + output + "&xmlSignType=0&tagXMLData=*"),
            output)
            << Post("/getLastErr");
        // The signed file must verify with xmlsec1 trusting only the recipe's CA certificate from
        // ROOT.
        EXPECT_EQ(RunCommand("xmlsec1 --verify --trusted-pem " +
                             (Store() / "ROOT" / "test-ca.crt").string() + " " + output +
                             " > /dev/null 2>&1"),
                  0);
    } else {
        // With the password missing or wrong, no certificate comes out, so both answers are empty.
        EXPECT_EQ(certificate, "");
        EXPECT_EQ(thumbprint, "");
    }

    // A variable the case leaves out was set empty in SetUp, so its expected answer is the empty
    // string.
    const auto variable = [](const std::string& name) {
        const auto found = GetParam().environment.find(name);
        return found == GetParam().environment.end() ? std::string() : found->second;
    };
    // OpenFile and SaveFile answer with exactly the variable's value, Vietnamese letters and
    // parentheses included.
    EXPECT_EQ(Post("/OpenFile"), variable("QUILLET_DIALOG_OPEN"));
    EXPECT_EQ(Post("/SaveFile"), variable("QUILLET_DIALOG_SAVE"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogStandIn,
    testing::Values(StandInCase{"file_without_password",
                                "",
                                {{"QUILLET_DIALOG_OPEN", "/home/an/Hợp đồng.pdf"},
                                 {"QUILLET_DIALOG_SAVE", "/home/an/Hợp đồng (đã ký).pdf"}},
                                true},
                    StandInCase{"file_with_password_given",
                                "s3cret pass",
                                {{"QUILLET_DIALOG_PASSWORD", "s3cret pass"}},
                                true},
                    StandInCase{"file_with_password_not_given", "s3cret", {}, false},
                    StandInCase{"file_with_another_password",
                                "s3cret",
                                {{"QUILLET_DIALOG_PASSWORD", "wrong"}},
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
