/*
 * Tests UploadFile against a local recording server. Each test writes a file into a temporary
 * folder and runs the upload with standard output captured. It then parses the raw request the
 * server recorded and checks the request line, header lines and body, the reply left in
 * Upload.serverReply, and the printed text. The fixture seeds serverReply with a known earlier
 * value so that failing cases can show it stays untouched, and it clears proxy variables and fixes
 * LC_ALL for each test. Two parameterized suites cover replies with any status and the decoding of
 * the reply from its declared charset.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

#include "HttpTestSupport.h"
#include "RecordingServer.h"
#include "clients/http/Upload.h"
#include "common/AgentState.h"
#include "common/TextUtils.h"

namespace {

// Failure cases compare serverReply with this text to prove that a refused or failed upload leaves
// the earlier reply in place.
constexpr char kPreviousReply[] = "reply of an earlier upload";

class HttpUploadTest : public testing::Test {
protected:
    // Upload keeps its reply from one call to the next, so each test starts from this same known
    // value.
    void SetUp() override { Upload.serverReply = kPreviousReply; }
    // Both the C++ global locale and the C locale are reset because a successful upload sets the
    // process locale from LC_ALL; without this, a later test could run in C.UTF-8.
    void TearDown() override {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }

    // Returns the path as UTF-16, the form UploadFile takes, while the bytes land under the
    // fixture's temporary folder.
    std::u16string MakeFile(const std::string& name, const std::string& bytes) {
        WriteFile(folder_ / name, bytes);
        return Utf8ToWide((folder_ / name).string());
    }

    // Runs the upload and keeps what it wrote to standard output.
    int RunUpload(const std::u16string& path, const std::string& name, const std::string& url) {
        // Capture starts before the call, so output_ holds only what this upload printed: "Upload
        // OK.\n" on success and empty on the failures tested.
        testing::internal::CaptureStdout();
        const int result = UploadFile(path, name, url);
        output_ = testing::internal::GetCapturedStdout();
        return result;
    }

    TempDir folder_;
    std::string output_;
    // Both spellings of the proxy variable are cleared so that a proxy in the test environment
    // cannot divert requests, and LC_ALL is fixed to C so that lowercasing and reply decoding are
    // predictable; single tests set their own values over these.
    TScopedEnv noProxy_{"http_proxy", std::nullopt};
    TScopedEnv noProxyUpper_{"HTTP_PROXY", std::nullopt};
    TScopedEnv language_{"LC_ALL", "C"};
};

TEST_F(HttpUploadTest, posts_file_bytes_under_three_header_lines) {
    // The explicit length keeps the embedded NUL and every byte after it, 20 in all counting the
    // literal's closing NUL; the body check below proves that binary bytes are sent unaltered.
    const std::string bytes("%PDF-1.7\n\0\xFF\r\nsigned", 20);
    TRecordingServer server(
        {HttpResponse(200, "Content-Type: text/plain; charset=utf-8\r\n", "Đã nhận")});
    // The announced name differs from the file on disk: the header carries the lowercased
    // announced name, "hop dong.pdf", with its space kept.
    ASSERT_EQ(RunUpload(MakeFile("Signed.PDF", bytes), "Hop Dong.PDF", server.Url("/up?id=7")),
              kUploadDone);

    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.requestLine, "POST /up?id=7 HTTP/1.1");
    // These are the exact lines the upload adds, spelling included; note that Content-Type has no
    // space after its colon.
    const std::vector<std::string> ours = {
        "Content-Disposition: form-data; name=\"file\"; filename=\"hop dong.pdf\"",
        "Content-Length: 20", "Content-Type:application/octet-stream"};
    // The three lines must be consecutive and in this order, starting at Content-Disposition; the
    // size check guards the first + 3 range.
    auto first = std::find(request.headerLines.begin(), request.headerLines.end(), ours[0]);
    ASSERT_NE(first, request.headerLines.end());
    ASSERT_GE(request.headerLines.end() - first, 3);
    EXPECT_EQ(std::vector<std::string>(first, first + 3), ours);
    // A count of exactly one for each shows that no default header duplicates the ones the upload
    // writes.
    EXPECT_EQ(request.Headers("Content-Length").size(), 1u);
    EXPECT_EQ(request.Headers("Content-Type").size(), 1u);
    EXPECT_EQ(request.Headers("User-Agent"), std::vector<std::string>{"User-Agent: WinHttpClient"});
    EXPECT_EQ(request.body, bytes);

    // The reply body was declared utf-8 and is stored as the same UTF-8 text.
    EXPECT_EQ(Upload.serverReply, "Đã nhận");
    EXPECT_EQ(output_, "Upload OK.\n");
}

TEST_F(HttpUploadTest, empty_file_is_posted_with_length_zero) {
    TRecordingServer server({HttpResponse(200, "", "got nothing")});
    // An empty file still produces a request, with Content-Length 0 and no body.
    ASSERT_EQ(RunUpload(MakeFile("empty.xml", ""), "empty.xml", server.Url("/")), kUploadDone);
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.Headers("Content-Length"), std::vector<std::string>{"Content-Length: 0"});
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(Upload.serverReply, "got nothing");
}

TEST_F(HttpUploadTest, long_name_is_announced_whole) {
    // The name is 296 + 4 = 300 characters; the header must carry all of it, lowercased, with
    // nothing cut off.
    const std::string name = std::string(296, 'N') + ".XML";
    TRecordingServer server({HttpResponse(200, "", "")});
    ASSERT_EQ(RunUpload(MakeFile("f.xml", "<a/>"), name, server.Url("/")), kUploadDone);
    std::string lower = std::string(296, 'n') + ".xml";
    EXPECT_EQ(ParseRawRequest(server.Requests().at(0)).Headers("Content-Disposition"),
              std::vector<std::string>{
                  "Content-Disposition: form-data; name=\"file\"; filename=\"" + lower + "\""});
}

// Trace: the quote becomes %22, CR LF become %0D%0A and the rest is lowercased, so "X-Injected: 1"
// stays inside the filename value and never forms a header of its own.
TEST_F(HttpUploadTest, name_cannot_break_out_of_its_header) {
    TRecordingServer server({HttpResponse(200, "", "")});
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "x"), "a\".pdf\r\nX-Injected: 1", server.Url("/")),
              kUploadDone);
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_TRUE(request.Headers("X-Injected").empty());
    EXPECT_EQ(request.Headers("Content-Disposition"),
              std::vector<std::string>{"Content-Disposition: form-data; name=\"file\"; "
                                       "filename=\"a%22.pdf%0D%0Ax-injected: 1\""});
}

// name is the test suffix, response is the raw HTTP response sent, and reply is the expected
// serverReply.
struct ReplyCase {
    const char* name;
    std::string response;
    std::string reply;
};

class HttpUploadReplyTest : public HttpUploadTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(HttpUploadReplyTest, any_response_is_the_reply) {
    // A second response is queued, yet exactly one request must arrive and the reply must not be
    // "followed". This shows that a 302 is not followed and that a 500 status does not fail the
    // upload.
    TRecordingServer server({GetParam().response, HttpResponse(200, "", "followed")});
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "data"), "f.pdf", server.Url("/")), kUploadDone);
    EXPECT_EQ(Upload.serverReply, GetParam().reply);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(output_, "Upload OK.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpUploadReplyTest,
    testing::Values(ReplyCase{"server_error", HttpResponse(500, "", "disk full"), "disk full"},
                    ReplyCase{"redirect_not_followed",
                              HttpResponse(302, "Location: /other\r\n", "moved"), "moved"},
                    ReplyCase{"empty_reply", HttpResponse(200, "", ""), ""}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

struct ReplyCharsetCase {
    const char* name;
    std::string contentType;  // header line or empty
    const char* userLocale;   // LC_ALL of the user
    std::string body;
    std::string reply;  // as UTF-8
};

class HttpUploadReplyCharsetTest : public HttpUploadTest,
                                   public testing::WithParamInterface<ReplyCharsetCase> {};

// The reply reaches the page with its text, whatever charset it declares;
// an unknown charset, or none, is read in the user's locale.
TEST_P(HttpUploadReplyCharsetTest, reply_is_decoded_from_its_declared_charset) {
    const ReplyCharsetCase& c = GetParam();
    // The case's LC_ALL overrides the fixture's C for this test only.
    TScopedEnv language("LC_ALL", c.userLocale);
    TRecordingServer server({HttpResponse(200, c.contentType, c.body)});
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "x"), "f.pdf", server.Url("/")), kUploadDone);
    EXPECT_EQ(Upload.serverReply, c.reply);
}

// Trace of none_in_the_c_locale: with no Content-Type and the C locale, each of the bytes C3 and
// A9 is undecodable and becomes U+FFFD, giving "caf" plus two replacement characters. An unknown
// charset falls back to the locale in the same way.
INSTANTIATE_TEST_SUITE_P(
    Charsets, HttpUploadReplyCharsetTest,
    testing::Values(
        ReplyCharsetCase{"utf_8", "Content-Type: text/plain; charset=utf-8\r\n", "C",
                         "caf\xC3\xA9 \xC4\x90\xC3\xA3 nh\xE1\xBA\xADn", "café Đã nhận"},
        ReplyCharsetCase{"iso_8859_1", "Content-Type: text/plain; charset=iso-8859-1\r\n",
                         "C.UTF-8", "caf\xE9", "café"},
        // Vietnamese tones are combining marks in windows-1258: "a" and a
        // tilde become "ã".
        ReplyCharsetCase{"windows_1258", "Content-Type: text/html; charset=windows-1258\r\n",
                         "C.UTF-8",
                         "caf\xE9 \xD0"
                         "a\xDE nh\xE2\xF2n",
                         "café Đã nhận"},
        ReplyCharsetCase{"none_in_a_utf_8_locale", "Content-Type: text/plain\r\n", "C.UTF-8",
                         "caf\xC3\xA9", "café"},
        ReplyCharsetCase{"none_in_the_c_locale", "", "C", "caf\xC3\xA9", "caf\uFFFD\uFFFD"},
        ReplyCharsetCase{"unknown_in_a_utf_8_locale",
                         "Content-Type: text/plain; charset=x-no-such-charset\r\n", "C.UTF-8",
                         "caf\xC3\xA9", "café"}),
    [](const testing::TestParamInfo<ReplyCharsetCase>& info) { return info.param.name; });

TEST_F(HttpUploadTest, unreadable_file_changes_nothing) {
    TRecordingServer server({HttpResponse(200, "", "unexpected")});
    const std::u16string folderPath = Utf8ToWide(folder_.Path().string());
    // A missing file and a folder both count as unreadable; neither sends a request, prints
    // anything or changes the reply.
    for (const std::u16string& path : {folderPath + u"/missing.pdf", folderPath}) {
        EXPECT_EQ(RunUpload(path, "f.pdf", server.Url("/")), kUploadFileUnreadable);
        EXPECT_EQ(Upload.serverReply, kPreviousReply);
        EXPECT_EQ(output_, "");
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpUploadTest, unreachable_server_is_a_failed_request) {
    // Nothing listens at this address, so the connection fails and the upload returns
    // kUploadRequestFailed.
    EXPECT_EQ(RunUpload(MakeFile("f.pdf", "x"), "f.pdf", ClosedPortUrl("/")), kUploadRequestFailed);
    EXPECT_EQ(Upload.serverReply, kPreviousReply);
    EXPECT_EQ(output_, "");
}

TEST_F(HttpUploadTest, https_needs_a_trusted_server_certificate) {
    const TTestCertificates& certificates = TestCertificates();
    // SSL_CERT_FILE points at the test CA. The self-signed server is refused before any request is
    // recorded, while the CA-signed server receives the body.
    TScopedEnv trust("SSL_CERT_FILE", certificates.caFile);
    {
        // The inner block ends the untrusted server before the trusted one is created.
        TRecordingServer untrusted(
            {HttpResponse(200, "", "should not arrive")},
            {certificates.selfSignedCertificate, certificates.selfSignedKey});
        EXPECT_EQ(RunUpload(MakeFile("f.pdf", "x"), "f.pdf", untrusted.Url("/")),
                  kUploadRequestFailed);
        EXPECT_EQ(Upload.serverReply, kPreviousReply);
        EXPECT_TRUE(untrusted.Requests().empty());
    }
    TRecordingServer trusted({HttpResponse(200, "", "stored")},
                             {certificates.serverCertificate, certificates.serverKey});
    EXPECT_EQ(RunUpload(MakeFile("f.pdf", "secret bytes"), "f.pdf", trusted.Url("/")), kUploadDone);
    EXPECT_EQ(Upload.serverReply, "stored");
    EXPECT_EQ(ParseRawRequest(trusted.Requests().at(0)).body, "secret bytes");
}

// Writing to a connection that the server has closed must not raise
// SIGPIPE, in the clear or over TLS.
TEST_F(HttpUploadTest, server_hanging_up_during_the_upload_is_a_failed_request) {
    const TTestCertificates& certificates = TestCertificates();
    TScopedEnv trust("SSL_CERT_FILE", certificates.caFile);
    // An 8 MiB body keeps the client writing after the server has hung up, so the write path is
    // exercised at the moment the server hangs up, both in the clear and over TLS.
    const std::u16string path = MakeFile("big.pdf", std::string(8 * 1024 * 1024, 'b'));
    TRecordingServer plain({TRecordingServer::kHangUp});
    EXPECT_EQ(RunUpload(path, "big.pdf", plain.Url("/")), kUploadRequestFailed);
    TRecordingServer secure({TRecordingServer::kHangUp},
                            {certificates.serverCertificate, certificates.serverKey});
    EXPECT_EQ(RunUpload(path, "big.pdf", secure.Url("/")), kUploadRequestFailed);
    EXPECT_EQ(Upload.serverReply, kPreviousReply);
}

TEST_F(HttpUploadTest, goes_through_the_user_proxy) {
    TRecordingServer proxy({HttpResponse(200, "", "proxied")});
    // The proxy is the only server, so the upload can succeed only through it; the request line
    // then carries the absolute target URL.
    TScopedEnv userProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "x"), "f.pdf", "http://upload.example/in"), kUploadDone);
    EXPECT_EQ(ParseRawRequest(proxy.Requests().at(0)).requestLine,
              "POST http://upload.example/in HTTP/1.1");
    EXPECT_EQ(Upload.serverReply, "proxied");
}

// An https address is reached through a tunnel: the proxy sees where the
// request goes, never what it carries.
TEST_F(HttpUploadTest, https_through_the_user_proxy_uses_a_tunnel) {
    // The 403 refuses the tunnel, so the upload fails. Every recorded request must be a CONNECT to
    // port 443, the default https port, and none may contain the file bytes.
    TRecordingServer proxy({HttpResponse(403, "", "no tunnels here")});
    TScopedEnv userProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_EQ(RunUpload(MakeFile("f.pdf", "secret"), "f.pdf", "https://upload.example/in"),
              kUploadRequestFailed);
    ASSERT_FALSE(proxy.Requests().empty());
    for (const std::string& raw : proxy.Requests()) {
        EXPECT_EQ(ParseRawRequest(raw).requestLine, "CONNECT upload.example:443 HTTP/1.1");
        EXPECT_EQ(raw.find("secret"), std::string::npos);
    }
}

// After the upload, both the C locale and the C++ global locale report C.UTF-8; TearDown puts them
// back.
TEST_F(HttpUploadTest, user_locale_becomes_the_process_locale) {
    TRecordingServer server({HttpResponse(200, "", "")});
    TScopedEnv language("LC_ALL", "C.UTF-8");
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "x"), "F.PDF", server.Url("/")), kUploadDone);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
    EXPECT_EQ(std::locale().name(), "C.UTF-8");
}

// A locale name that cannot be loaded leaves the process in C, and the upload still succeeds with
// the ASCII name lowercased.
TEST_F(HttpUploadTest, unknown_locale_keeps_the_c_locale) {
    TRecordingServer server({HttpResponse(200, "", "fine")});
    TScopedEnv language("LC_ALL", "xx_NOWHERE.BOGUS");
    ASSERT_EQ(RunUpload(MakeFile("f.pdf", "x"), "Name.PDF", server.Url("/")), kUploadDone);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_EQ(std::locale().name(), "C");
    EXPECT_EQ(ParseRawRequest(server.Requests().at(0)).Headers("Content-Disposition"),
              std::vector<std::string>{
                  "Content-Disposition: form-data; name=\"file\"; filename=\"name.pdf\""});
}

TEST_F(HttpUploadTest, malformed_url_text_throws) {
    // The URL ends in a lone \xC3 lead byte, which is not valid UTF-8. UploadFile is called
    // directly rather than through RunUpload, so a thrown exception cannot leave stdout capture
    // running.
    EXPECT_THROW(UploadFile(MakeFile("f.pdf", "x"), "f.pdf", "http://host/\xC3"), std::range_error);
}

}  // namespace
