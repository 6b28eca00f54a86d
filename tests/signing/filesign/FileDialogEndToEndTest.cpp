// "/OpenFile" and "/SaveFile" against the running agent with the scripted
// dialog program: the arguments it receives, the proposed names, the
// answers and the cancel codes.
#include <string>
#include <vector>

#include "FileSignAgent.h"

namespace {

const std::vector<std::string> kFilterArguments = {
    "--file-filter=PDF Files | *.PDF *.pdf",
    "--file-filter=Office Files | *.docx *.DOCX *.doc *.DOC *.xlsx *.XLSX *.xls *.XLS",
    "--file-filter=PDF Files, Office Files | *.PDF *.pdf *.docx *.DOCX *.doc *.DOC *.xlsx "
    "*.XLSX *.xls *.XLS",
    "--file-filter=XML Files | *.xml *.XML",
    "--file-filter=All files(*.*) | *",
};

// The arguments of an open dialog, or of a save dialog proposing `name`.
std::vector<std::string> OpenArguments() {
    std::vector<std::string> arguments = {"--file-selection"};
    arguments.insert(arguments.end(), kFilterArguments.begin(), kFilterArguments.end());
    return arguments;
}

std::vector<std::string> SaveArguments(const std::string& name) {
    std::vector<std::string> arguments = {"--file-selection", "--save"};
    if (!name.empty()) arguments.push_back("--filename=" + name);
    arguments.insert(arguments.end(), kFilterArguments.begin(), kFilterArguments.end());
    return arguments;
}

class FileDialogEndToEndTest : public FileSignAgentTest {
protected:
    // Runs an endpoint and gives the arguments of the one dialog it showed.
    std::vector<std::string> Shown(const std::string& path, std::string& reply) {
        dialog_.ForgetCalls();
        reply = Post(path, "");
        const auto calls = dialog_.Calls();
        EXPECT_EQ(calls.size(), 1u) << path;
        return calls.empty() ? std::vector<std::string>{} : calls[0];
    }
    // Opens `chosen` and returns the arguments of the save dialog after it.
    std::vector<std::string> ProposalAfterOpening(const std::string& chosen) {
        AnswerFileDialog(dialog_, chosen);
        std::string reply;
        Shown("/OpenFile", reply);
        EXPECT_EQ(reply, kBom + chosen);
        return Shown("/SaveFile", reply);
    }
};

TEST_F(FileDialogEndToEndTest, open_then_save_proposes_the_signed_name) {
    const std::string contract = "/home/an/Tài liệu/contract.pdf";
    AnswerFileDialog(dialog_, contract);
    std::string reply;
    EXPECT_EQ(Shown("/OpenFile", reply), OpenArguments());
    EXPECT_EQ(reply, kBom + contract);
    EXPECT_EQ(LastError(), contract);

    const std::string saved = "/home/an/Tài liệu/ký/contract_signed.pdf";
    AnswerFileDialog(dialog_, saved);
    EXPECT_EQ(Shown("/SaveFile", reply), SaveArguments("/home/an/Tài liệu/contract_signed.pdf"));
    EXPECT_EQ(reply, kBom + saved);
    EXPECT_EQ(LastError(), saved);

    // The proposal grows in place; the chosen path does not replace it.
    EXPECT_EQ(Shown("/SaveFile", reply),
              SaveArguments("/home/an/Tài liệu/contract_signed_signed.pdf"));

    // A new open dialog starts with an empty name whatever came before.
    EXPECT_EQ(Shown("/OpenFile", reply), OpenArguments());
}

TEST_F(FileDialogEndToEndTest, proposals_by_the_last_dot_of_the_whole_path) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/srv/old.files/report", "/srv/old_signed.files/report"},
        {"/home/an/report", "/home/an/report"},  // any file, even without a kind
        {"/home/an/bảng tính.XLSX", "/home/an/bảng tính_signed.XLSX"},
        {"/home/an/.hidden", "/home/an/_signed.hidden"},
    };
    for (const auto& [opened, proposed] : cases) {
        SCOPED_TRACE(opened);
        EXPECT_EQ(ProposalAfterOpening(opened), SaveArguments(proposed));
    }
}

TEST_F(FileDialogEndToEndTest, cancelled_dialogs_answer_their_codes) {
    std::string reply;
    AnswerFileDialog(dialog_, std::nullopt);
    EXPECT_EQ(Shown("/SaveFile", reply), SaveArguments(""));  // nothing opened yet
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100601");

    AnswerFileDialog(dialog_, "/home/an/a.pdf");
    Shown("/OpenFile", reply);
    AnswerFileDialog(dialog_, std::nullopt);
    Shown("/OpenFile", reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100600");
    // The cancelled open dialog has forgotten the earlier choice.
    EXPECT_EQ(Shown("/SaveFile", reply), SaveArguments(""));
    EXPECT_EQ(LastError(), "100601");
}

// The name box holds 10239 units: a longer proposal is cut, and a chosen
// path that does not fit is no choice.
TEST_F(FileDialogEndToEndTest, names_beyond_the_buffer) {
    const std::string folder = "/" + std::string(10229, 'd') + "/";  // 10231 units
    const std::string opened = folder + "a.pdf";                     // 10236 units
    const std::vector<std::string> proposal = ProposalAfterOpening(opened);
    const std::string proposed = (folder + "a_signed.pdf").substr(0, 10239);
    EXPECT_EQ(proposal, SaveArguments(proposed));

    std::string reply;
    AnswerFileDialog(dialog_, "/" + std::string(10238, 'x'));  // 10239 units fit
    Shown("/OpenFile", reply);
    EXPECT_EQ(reply, kBom + "/" + std::string(10238, 'x'));
    AnswerFileDialog(dialog_, "/" + std::string(10239, 'x'));
    Shown("/OpenFile", reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100600");
}

TEST_F(FileDialogEndToEndTest, path_that_is_not_utf8_is_no_choice) {
    std::string reply;
    AnswerFileDialog(dialog_, "/home/an/b\xE1o c\xE1o.pdf");  // Latin-1 bytes
    Shown("/OpenFile", reply);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LastError(), "100600");
}

}  // namespace
