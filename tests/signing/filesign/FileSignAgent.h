#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PdfTestSupport.h"
#include "ScriptedDialog.h"
#include "support/AgentProcess.h"
#include "support/HttpTestClient.h"
#include "support/TempDir.h"

// The real agent for the file-signing endpoints: the PDF test PKI's store
// (signer in MY, issuing CA in CA, root in ROOT), the scripted dialog
// program answering the certificate choice with the signer, no registry
// (every certificate is accepted), an open session, and its current folder
// in Work(). After each test the agent's private temporary folder must hold
// nothing but what start-up put there.
class FileSignAgentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Extra environment of the agent (SSL_CERT_FILE for the upload tests).
    virtual std::map<std::string, std::string> AgentEnvironment() const { return {}; }
    // More settings of the agent (sections of their own, such as [registry]).
    virtual std::string MoreSettings() const { return ""; }

    std::string Post(const std::string& path, const std::string& body);
    // A guarded endpoint with this test's session and `more` ("&name=value...").
    std::string WithSession(const std::string& path, const std::string& more = "");
    std::string LastError();
    // The body of a "/fileSign" of `input` into `output` with this test's
    // session, the whole document signed ("tagXMLData=*").
    std::string FileSignBody(const std::filesystem::path& input,
                             const std::filesystem::path& output,
                             const std::string& xmlSignType = "") const;
    // One request on a connection of its own, its answer awaited for up to
    // `timeout` (a large or hostile document); status 0 when none came.
    static HttpAnswer PostWithin(const std::string& path, const std::string& body,
                                 std::chrono::milliseconds timeout);
    // Files in the private temporary folder that start-up did not make.
    std::set<std::string> NewTemporaryFiles() const;
    // Starts the agent again over the same folders after it has ended, and
    // opens a new session; its request log joins the files of start-up.
    void RestartAgent();
    // The number of certificate choices shown so far.
    size_t CertificateDialogs() const { return dialog_.CallsOf("--list").size(); }

    // xmlsec1 accepts the signature of `file` up to the test root; `ids`
    // are the elements whose Id attribute is an ID.
    static ::testing::AssertionResult XmlSignatureValid(const std::filesystem::path& file,
                                                        const std::vector<std::string>& ids = {});
    // pdfsig finds exactly one valid signature of the test signer, trusted,
    // over the whole document.
    static ::testing::AssertionResult PdfSignatureValid(const std::filesystem::path& file);
    // The area of the signature's widget on its page, read with qpdf: 0 for
    // a signature without appearance.
    static double SignatureWidgetArea(const std::filesystem::path& file);

    // The store folder the agent reads (MY, CA, ROOT); a suite may add to it.
    static std::filesystem::path StoreFolder() { return pki_->StoreFolder(); }

    // A test document: a one-page PDF or the invoice XML.
    static std::string SamplePdf();
    static std::string SampleXml();

    TempDir work_;  // the agent's current folder, and the tests' files
    ScriptedDialog dialog_;
    std::unique_ptr<AgentProcess> agent_;
    std::string session_;

private:
    std::set<std::string> TemporaryFiles() const;
    // Starts the agent in the work folder and opens a session.
    void StartAndOpenSession();

    static std::unique_ptr<PdfTestPki> pki_;
    std::set<std::string> startupFiles_;
};

// The body of an answer without its byte-order mark; a body without the
// mark is returned with a marker so that a comparison fails visibly.
std::string WithoutBom(const std::string& body);
inline const std::string kBom = "\xEF\xBB\xBF";

// ASCII text as UTF-16 little-endian with its byte-order mark.
std::string Utf16Le(const std::string& ascii);

// The SHA-1 thumbprint of a PEM certificate as the certificate dialog lists
// it: upper-case hexadecimal.
std::string CertificateThumbprint(const std::filesystem::path& certificatePem);

// Makes the scripted dialog answer the file dialogs with `path` (none
// cancels them).
void AnswerFileDialog(const ScriptedDialog& dialog, const std::optional<std::string>& path);
