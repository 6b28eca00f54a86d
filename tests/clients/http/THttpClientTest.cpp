/*
 * Tests THttpClient against the recording server on loopback. Each test builds a client from a
 * UTF-16 URL and an optional progress callback and sets public fields such as headers, cookies,
 * body, timeouts, proxy and charset. It then calls SendRequest with a verb and a flag that
 * disables redirects. The checks cover both the client's result fields and the raw requests the
 * server recorded, read back through ParseRawRequest. The fixture clears both http_proxy
 * spellings, so requests go direct unless a test names a proxy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "HttpTestSupport.h"
#include "RecordingServer.h"
#include "clients/http/HttpErrors.h"
#include "clients/http/THttpClient.h"
#include "common/TextUtils.h"

namespace {

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

// responseBytes can hold more than the body (a trailing zero appears in one test), so only the
// first responseByteCount bytes are taken.
std::string BodyOf(const THttpClient& client) {
    return std::string(client.responseBytes.begin(),
                       client.responseBytes.begin() + client.responseByteCount);
}

// Every client test runs without a proxy in the environment, unless it
// sets one itself.
class HttpClientTest : public testing::Test {
protected:
    TScopedEnv noProxy_{"http_proxy", std::nullopt};
    TScopedEnv noProxyUpper_{"HTTP_PROXY", std::nullopt};
};

// Checking the session pointer shows the empty URL is refused before any session is opened.
TEST_F(HttpClientTest, empty_url_fails_without_opening_a_session) {
    THttpClient client(u"", nullptr);
    EXPECT_FALSE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorPathNotFound);
    EXPECT_EQ(client.session, nullptr);
}

TEST_F(HttpClientTest, verb_is_taken_without_regard_to_case) {
    TRecordingServer server({HttpResponse(200, "", "ok")});
    // Each verb is given in mixed or lower case and expected upper-case on the request line.
    for (const auto& [verb, sent] : {std::pair{u"post", "POST"}, std::pair{u"Get", "GET"}}) {
        THttpClient client(Wide(server.Url("/v")), nullptr);
        EXPECT_TRUE(client.SendRequest(verb, false));
        EXPECT_EQ(ParseRawRequest(server.Requests().back()).requestLine,
                  std::string(sent) + " /v HTTP/1.1");
    }
}

TEST_F(HttpClientTest, other_verb_fails_without_a_request) {
    TRecordingServer server({HttpResponse(200, "", "ok")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // PUT is refused with invalid parameter before anything reaches the server.
    EXPECT_FALSE(client.SendRequest(u"PUT", false));
    EXPECT_EQ(client.lastError, kErrorInvalidParameter);
    EXPECT_TRUE(server.Requests().empty());
}

struct BadUrlCase {
    const char* name;
    std::u16string url;
    uint32_t error;
};

class HttpClientBadUrlTest : public HttpClientTest,
                             public testing::WithParamInterface<BadUrlCase> {};

TEST_P(HttpClientBadUrlTest, fails_before_sending) {
    THttpClient client(GetParam().url, nullptr);
    EXPECT_FALSE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, GetParam().error);
}

// A 260-unit host is too long. A path of 1300 units is refused whether the units are plain path or
// path plus query, since the query counts toward the path length.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientBadUrlTest,
    testing::Values(
        BadUrlCase{"no_scheme", u"just text", kErrorWinHttpInvalidUrl},
        BadUrlCase{"one_slash_after_scheme", u"http:/127.0.0.1/x", kErrorWinHttpInvalidUrl},
        BadUrlCase{"no_host", u"http:///path", kErrorWinHttpInvalidUrl},
        BadUrlCase{"other_scheme", u"ftp://127.0.0.1/file", kErrorWinHttpUnrecognizedScheme},
        BadUrlCase{"host_of_260_units", u"http://" + std::u16string(260, u'h') + u"/",
                   kErrorInsufficientBuffer},
        BadUrlCase{"path_of_1300_units", u"http://127.0.0.1:1/" + std::u16string(1299, u'p'),
                   kErrorInsufficientBuffer},
        BadUrlCase{"query_making_path_too_long",
                   u"http://127.0.0.1:1/p?" + std::u16string(1297, u'q'),
                   kErrorInsufficientBuffer}),
    [](const testing::TestParamInfo<BadUrlCase>& info) { return info.param.name; });

TEST_F(HttpClientTest, longest_path_that_fits_is_sent_whole) {
    TRecordingServer server({HttpResponse(200, "", "ok")});
    // 1290 path units plus the query stay under the 1300-unit length refused above.
    const std::string path = "/" + std::string(1290, 'p') + "?q=1";  // 1299 units
    THttpClient client(Wide(server.Url(path)), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(ParseRawRequest(server.Requests().at(0)).requestLine, "GET " + path + " HTTP/1.1");
    EXPECT_EQ(client.hostName, u"127.0.0.1");
}

TEST_F(HttpClientTest, unsafe_url_bytes_are_sent_escaped) {
    TRecordingServer server({HttpResponse(200, "", "ok")});
    // The bytes of the non-ASCII character are escaped one by one, the space and the CR LF become
    // %20 and %0D%0A, and the fragment after '#' is dropped. The expected line shows this, so the
    // text after the line break cannot become a header.
    THttpClient client(Wide(server.Url("/a b/h\xE1\xBB\xA3p?q=x y\r\nX-Injected: 1#frag")),
                       nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.requestLine, "GET /a%20b/h%E1%BB%A3p?q=x%20y%0D%0AX-Injected:%201 HTTP/1.1");
    EXPECT_TRUE(request.Headers("X-Injected").empty());
}

TEST_F(HttpClientTest, url_credentials_are_not_sent) {
    TRecordingServer server({HttpResponse(200, "", "ok")});
    const std::string url = server.Url("/");
    THttpClient client(Wide("http://user:pw@" + url.substr(7)), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_TRUE(ParseRawRequest(server.Requests().at(0)).Headers("Authorization").empty());
    EXPECT_EQ(client.hostName, u"127.0.0.1");
}

TEST_F(HttpClientTest, unreachable_server_fails_after_three_attempts) {
    THttpClient client(Wide(ClosedPortUrl("/")), nullptr);
    EXPECT_FALSE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorWinHttpCannotConnect);
}

TEST_F(HttpClientTest, error_status_is_a_received_response) {
    TRecordingServer server({HttpResponse(500, "", "server broke")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // A 500 still counts as a received response, with lastError 0. responseHeaders span from the
    // status line to the blank line.
    EXPECT_TRUE(client.SendRequest(u"POST", false));
    EXPECT_EQ(client.statusCode, u"500");
    EXPECT_EQ(client.responseText, u"server broke");
    EXPECT_EQ(client.lastError, 0u);
    EXPECT_TRUE(client.responseHeaders.starts_with(u"HTTP/1.1 500 Canned\r\n"));
    EXPECT_TRUE(client.responseHeaders.ends_with(u"\r\n\r\n"));
}

struct CharsetCase {
    const char* name;
    std::string contentType;  // header line or empty
    // setlocale changes the whole process, which is why TearDown sets "C" again after every case.
    const char* locale;       // the process's C locale meanwhile
    std::string body;
    std::u16string text;
    std::u16string charset;
};

class HttpClientCharsetTest : public HttpClientTest,
                              public testing::WithParamInterface<CharsetCase> {
protected:
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(HttpClientCharsetTest, converts_body_text) {
    const CharsetCase& c = GetParam();
    ASSERT_NE(std::setlocale(LC_ALL, c.locale), nullptr);
    TRecordingServer server({HttpResponse(200, c.contentType, c.body)});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.responseText, c.text);
    EXPECT_EQ(client.responseCharset, c.charset);
}

// Each case shows a rule. The charset parameter name is matched ignoring case and its value is
// kept as written. A bad UTF-8 byte becomes U+FFFD. With no charset, a C locale replaces each high
// byte and a UTF-8 locale decodes them. A declared charset beats the locale. An unknown name is
// still reported but decoding follows the locale. Under windows-1258 the three bytes become two
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientCharsetTest,
    testing::Values(
        CharsetCase{"utf8_charset", "Content-Type: text/html; charset=UTF-8\r\n", "C",
                    "H\xE1\xBB\xA3p \xC4\x91\xE1\xBB\x93ng", u"Hợp đồng", u"UTF-8"},
        CharsetCase{"utf8_with_suffix", "Content-Type: text/plain; Charset=utf-8_x\r\n", "C",
                    "\xC4\x91", u"đ", u"utf-8_x"},
        CharsetCase{"bad_utf8_byte_replaced", "Content-Type: text/plain; charset=utf-8\r\n", "C",
                    "a\xFF"
                    "b",
                    u"a\uFFFDb", u"utf-8"},
        CharsetCase{"no_charset_in_c_locale", "Content-Type: text/plain\r\n", "C", "a\xC4\x91",
                    u"a\uFFFD\uFFFD", u""},
        CharsetCase{"no_charset_in_utf8_locale", "", "C.UTF-8", "a\xC4\x91", u"ađ", u""},
        CharsetCase{"latin1_charset_beats_locale",
                    "Content-Type: text/plain; charset=iso-8859-1\r\n", "C.UTF-8", "caf\xE9",
                    u"café", u"iso-8859-1"},
        CharsetCase{"windows_1258_composes_tones", "Content-Type: text/plain; charset=CP1258\r\n",
                    "C",
                    "\xD0"
                    "a\xDE",
                    u"Đã", u"CP1258"},
        CharsetCase{"unknown_charset_follows_locale",
                    "Content-Type: text/plain; charset=x-unknown\r\n", "C.UTF-8", "\xC4\x91", u"đ",
                    u"x-unknown"},
        CharsetCase{"latin1_byte_undefined_in_ascii_locale",
                    "Content-Type: text/plain; charset=us-ascii\r\n", "C.UTF-8", "caf\xE9",
                    u"caf\uFFFD", u"us-ascii"}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

// A caller's charset is only ever a name: an iconv suffix makes it unknown.
TEST_F(HttpClientTest, fixed_charset_with_more_than_a_name_follows_locale) {
    // The process locale is "C" here, so the fallback replaces the high byte instead of reading it
    // as Latin-1.
    TRecordingServer server({HttpResponse(200, "", "caf\xE9")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.fixedCharset = true;
    client.responseCharset = u"latin1//TRANSLIT";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.responseText, u"caf\uFFFD");
}

TEST_F(HttpClientTest, fixed_charset_is_kept) {
    TRecordingServer server(
        {HttpResponse(200, "Content-Type: text/plain; charset=latin1\r\n", "\xC4\x91")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // With fixedCharset set, the header's latin1 is ignored and the body is read as the caller's
    // UTF-8.
    client.fixedCharset = true;
    client.responseCharset = u"utf-8";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.responseCharset, u"utf-8");
    EXPECT_EQ(client.responseText, u"đ");
}

TEST_F(HttpClientTest, zero_byte_ends_text_but_not_body) {
    const std::string body("abc\0def", 7);
    TRecordingServer server({HttpResponse(200, "", body)});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    // Text stops at the zero byte, while the count and the bytes keep all 7. The bytes also hold
    // one extra zero after the body.
    EXPECT_EQ(client.responseText, u"abc");
    EXPECT_EQ(client.responseByteCount, 7u);
    EXPECT_EQ(BodyOf(client), body);
    ASSERT_EQ(client.responseBytes.size(), 8u);
    EXPECT_EQ(client.responseBytes.back(), 0);
}

TEST_F(HttpClientTest, large_body_in_one_piece_is_read_whole) {
    std::string body(60 * 1024, 'x');
    // A repeating alphabet makes any dropped or reordered piece of the 60 KiB body show up in the
    // comparison.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    TRecordingServer server({HttpResponse(200, "", body)});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.responseByteCount, body.size());
    EXPECT_EQ(BodyOf(client), body);
    EXPECT_EQ(client.contentLength, body.size());
}

TEST_F(HttpClientTest, set_cookie_values_are_collected) {
    TRecordingServer server(
        {HttpResponse(
             200, "Set-Cookie: a=1; Path=/\r\nSet-Cookie:\tb=2\r\nset-cookie: A=1; path=/\r\n", ""),
         HttpResponse(200, "Set-Cookie: c=3 \r\n", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    // Header names match ignoring case and leading spaces or tabs are skipped. The third value is
    // left out as a case-insensitive duplicate of the first. Values are joined with "; " and the
    // set ends with ";".
    EXPECT_EQ(client.responseCookies, u"a=1; Path=/; b=2;");
    // A later response of the same client adds to them.
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    // The trailing space of "c=3 " is trimmed and the value is appended straight after the earlier
    // ";".
    EXPECT_EQ(client.responseCookies, u"a=1; Path=/; b=2;c=3;");
}

TEST_F(HttpClientTest, header_fields_keep_old_values_when_absent) {
    TRecordingServer server(
        {HttpResponse(302, "Location: 42abc\r\nContent-Type: x; charset=utf-8\r\n", ""),
         HttpResponse(200, "Location: /elsewhere\r\n", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", true));
    // Only the leading digits of "42abc" are kept, and the body-less 302 leaves contentLength at
    // 0.
    EXPECT_EQ(client.location, u"42");
    EXPECT_EQ(client.contentLength, 0u);
    EXPECT_EQ(client.responseCharset, u"utf-8");
    ASSERT_TRUE(client.SendRequest(u"GET", true));
    EXPECT_EQ(client.statusCode, u"200");
    // "/elsewhere" has no leading digits, so the earlier location stays. The missing Content-Type
    // leaves the charset, and neither response sets a cookie.
    EXPECT_EQ(client.location, u"42");
    EXPECT_EQ(client.responseCharset, u"utf-8");
    EXPECT_TRUE(client.responseCookies.empty());
}

TEST_F(HttpClientTest, interim_answer_and_chunks_leave_the_final_response) {
    TRecordingServer server(
        {"HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\n"
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\nSet-Cookie: s=1\r\n\r\n"
         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"POST", true));
    EXPECT_EQ(client.statusCode, u"201");
    EXPECT_TRUE(client.responseHeaders.starts_with(u"HTTP/1.1 201 Created\r\n"));
    EXPECT_EQ(client.responseText, u"hello world");
    EXPECT_EQ(client.responseByteCount, 11u);
    EXPECT_EQ(client.responseCookies, u"s=1;");
}

TEST_F(HttpClientTest, unfinished_html_page_is_fetched_three_times) {
    const std::string page = "<HTML><body>cut";
    {
        TRecordingServer server({HttpResponse(200, "", page)});
        THttpClient client(Wide(server.Url("/")), nullptr);
        // A page that opens with <HTML> but never closes it is treated as cut off. With GET and
        // redirects allowed it is fetched three times in all, then fails as invalid data.
        EXPECT_FALSE(client.SendRequest(u"GET", false));
        EXPECT_EQ(client.lastError, kErrorInvalidData);
        EXPECT_EQ(server.Requests().size(), 3u);
    }
    // Under POST, or with redirects disabled, the same cut page is accepted after a single
    // request.
    for (const auto& [verb, disableRedirects] :
         {std::pair{u"POST", false}, std::pair{u"GET", true}}) {
        TRecordingServer server({HttpResponse(200, "", page)});
        THttpClient client(Wide(server.Url("/")), nullptr);
        EXPECT_TRUE(client.SendRequest(verb, disableRedirects));
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(client.responseText, u"<HTML><body>cut");
    }
}

TEST_F(HttpClientTest, finished_html_page_is_fetched_once) {
    // The opening and closing tags differ in case, which shows the check ignores case.
    TRecordingServer server({HttpResponse(200, "", "<html>done</HTML>")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    EXPECT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, redirect_followed_unless_disabled) {
    const std::string redirect = HttpResponse(302, "Location: /next\r\n", "moved");
    {
        TRecordingServer server({redirect, HttpResponse(200, "", "final")});
        THttpClient client(Wide(server.Url("/first")), nullptr);
        ASSERT_TRUE(client.SendRequest(u"GET", false));
        EXPECT_EQ(client.statusCode, u"200");
        EXPECT_EQ(client.responseText, u"final");
        ASSERT_EQ(server.Requests().size(), 2u);
        // The redirect is followed as a GET to the Location path on the same server.
        EXPECT_EQ(ParseRawRequest(server.Requests()[1]).requestLine, "GET /next HTTP/1.1");
        EXPECT_TRUE(client.responseHeaders.starts_with(u"HTTP/1.1 200"));
    }
    {
        TRecordingServer server({redirect, HttpResponse(200, "", "final")});
        THttpClient client(Wide(server.Url("/first")), nullptr);
        // With redirects disabled the 302 itself is the result and no second request is made.
        ASSERT_TRUE(client.SendRequest(u"GET", true));
        EXPECT_EQ(client.statusCode, u"302");
        EXPECT_EQ(client.responseText, u"moved");
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

TEST_F(HttpClientTest, post_redirected_to_get_leaves_its_body_behind) {
    TRecordingServer server(
        {HttpResponse(302, "Location: /done\r\n", ""), HttpResponse(200, "", "final")});
    THttpClient client(Wide(server.Url("/form")), nullptr);
    // The Content-Length given matches the 4-byte body, so the POST is allowed to go out.
    client.additionalHeaders = u"Content-Length: 4\r\nContent-Type: text/plain";
    client.SetRequestBody(reinterpret_cast<const uint8_t*>("data"), 4);
    ASSERT_TRUE(client.SendRequest(u"POST", false));
    EXPECT_EQ(client.responseText, u"final");
    ASSERT_EQ(server.Requests().size(), 2u);
    const TRawRequest followed = ParseRawRequest(server.Requests()[1]);
    EXPECT_EQ(followed.requestLine, "GET /done HTTP/1.1");
    // Turning the POST into a GET drops both the body and its Content-Length header.
    EXPECT_TRUE(followed.Headers("Content-Length").empty());
    EXPECT_EQ(followed.body, "");
}

TEST_F(HttpClientTest, progress_is_reported_against_content_length) {
    const std::string body(30000, 'b');
    TRecordingServer server({HttpResponse(200, "", body)});
    std::vector<double> reports;
    THttpClient client(Wide(server.Url("/")), [&](double percent) { reports.push_back(percent); });
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 100.0);
    // Reports start at 0, end at 100 and never go down while the 30000 bytes arrive.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST_F(HttpClientTest, progress_without_callback_or_length_reports_nothing) {
    THttpClient silent(u"http://127.0.0.1/", nullptr);
    silent.contentLength = 100;
    // Without a callback nothing is reported even when the length is known.
    EXPECT_FALSE(silent.ReportProgress(50));

    int calls = 0;
    THttpClient counting(u"http://127.0.0.1/", [&](double) { ++calls; });
    // With a callback but contentLength still 0 there is nothing to measure against, so false is
    // returned and the callback is not called.
    EXPECT_FALSE(counting.ReportProgress(50));
    counting.contentLength = 200;
    EXPECT_TRUE(counting.ReportProgress(50));
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpClientTest, request_carries_extra_headers_cookies_and_body) {
    TRecordingServer server({HttpResponse(200, "", "")});
    THttpClient client(Wide(server.Url("/form?x=1")), nullptr);
    // The header text has a repeated name in another case, an empty value and its own Cookie line;
    // requestCookies is added to that Cookie line.
    client.additionalHeaders = u"X-One: 1\r\nCookie: a=1\r\nX-Empty:\r\nx-one: 2";
    client.requestCookies = u"b=2";
    const std::string body("bin\0ary", 7);
    ASSERT_TRUE(client.SetRequestBody(reinterpret_cast<const uint8_t*>(body.data()), 7));
    ASSERT_TRUE(client.SendRequest(u"POST", false));

    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.requestLine, "POST /form?x=1 HTTP/1.1");
    // Same-name headers are merged under the first spelling, with values joined by "; ". The
    // client adds only a default User-Agent and a Content-Length of 7 that counts the zero byte;
    // no Accept, Expect or Content-Type is added.
    EXPECT_EQ(request.Headers("X-One"), std::vector<std::string>{"X-One: 1; 2"});
    EXPECT_EQ(request.Headers("Cookie"), std::vector<std::string>{"Cookie: a=1; b=2"});
    EXPECT_EQ(request.Headers("X-Empty"), std::vector<std::string>{"X-Empty:"});
    EXPECT_EQ(request.Headers("User-Agent"), std::vector<std::string>{"User-Agent: WinHttpClient"});
    EXPECT_EQ(request.Headers("Content-Length"), std::vector<std::string>{"Content-Length: 7"});
    EXPECT_TRUE(request.Headers("Accept").empty());
    EXPECT_TRUE(request.Headers("Expect").empty());
    EXPECT_TRUE(request.Headers("Content-Type").empty());
    EXPECT_EQ(request.body, body);
}

TEST_F(HttpClientTest, header_text_cannot_smuggle_lines) {
    TRecordingServer server({HttpResponse(200, "", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // A lone LF splits lines like CR LF. The text after the bare CR and the name containing a
    // space are dropped. The request is still sent, but lastError reports invalid parameter.
    client.additionalHeaders = u"X-A: 1\nX-B: 2\rnot a header\r\nBad Name: 3";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorInvalidParameter);
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.Headers("X-A"), std::vector<std::string>{"X-A: 1"});
    EXPECT_EQ(request.Headers("X-B"), std::vector<std::string>{"X-B: 2"});
    for (const std::string& line : request.headerLines) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_EQ(line.find("not a header"), std::string::npos);
        EXPECT_EQ(line.find("Bad Name"), std::string::npos);
    }
}

TEST_F(HttpClientTest, cookies_with_a_line_break_are_not_sent) {
    TRecordingServer server({HttpResponse(200, "", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.requestCookies = u"a=1\r\nX-Injected: 1";
    // A line break in the cookies keeps the whole Cookie header out, while the rest of the request
    // still goes.
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorInvalidParameter);
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_TRUE(request.Headers("Cookie").empty());
    EXPECT_TRUE(request.Headers("X-Injected").empty());
}

TEST_F(HttpClientTest, content_length_must_match_the_body) {
    TRecordingServer server({HttpResponse(200, "", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.additionalHeaders = u"Content-Length: 9";
    const uint8_t body[] = {1, 2, 3};
    client.SetRequestBody(body, 3);
    // A Content-Length of 9 against a 3-byte body is refused before any connection is made.
    EXPECT_FALSE(client.SendRequest(u"POST", true));
    EXPECT_EQ(client.lastError, kErrorInvalidParameter);
    EXPECT_TRUE(server.Requests().empty());

    // The same client succeeds once the declared length matches the body.
    client.additionalHeaders = u"Content-Length: 3";
    EXPECT_TRUE(client.SendRequest(u"POST", true));
    const TRawRequest request = ParseRawRequest(server.Requests().at(0));
    EXPECT_EQ(request.Headers("Content-Length"), std::vector<std::string>{"Content-Length: 3"});
    EXPECT_EQ(request.body, "\x01\x02\x03");
}

TEST_F(HttpClientTest, set_request_body_refuses_null) {
    THttpClient client(u"http://127.0.0.1/", nullptr);
    const uint8_t body[] = {7};
    ASSERT_TRUE(client.SetRequestBody(body, 1));
    // A null pointer is refused and the earlier body and size are kept.
    EXPECT_FALSE(client.SetRequestBody(nullptr, 5));
    ASSERT_NE(client.requestBody, nullptr);
    EXPECT_EQ(client.requestBodySize, 1u);
    EXPECT_EQ(client.requestBody[0], 7);
}

TEST_F(HttpClientTest, silent_server_times_out) {
    TRecordingServer server({TRecordingServer::kNoAnswer});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // The receive timeout of 500 ms applies here; the long send timeout is never reached.
    client.receiveTimeout = 500;
    client.sendTimeout = 60000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendRequest(u"GET", false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(client.lastError, kErrorWinHttpTimeout);
    // Three recorded requests show that the timed-out request was retried twice before failing.
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpClientTest, stalled_upload_times_out) {
    // kNoRead leaves the request unread, so the client's writes block once both socket buffers are
    // full.
    TRecordingServer server({TRecordingServer::kNoRead});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.sendTimeout = 500;
    client.receiveTimeout = 60000;
    // More than the socket buffers on both ends hold.
    const std::vector<uint8_t> body(32 * 1024 * 1024, 'u');
    client.SetRequestBody(body.data(), body.size());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.SendRequest(u"POST", true));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(client.lastError, kErrorWinHttpTimeout);
}

TEST_F(HttpClientTest, body_cut_short_is_no_response) {
    // The declared 100 bytes never arrive before the server closes. The failure is a connection
    // error after three requests.
    const std::string cut =
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly part";
    TRecordingServer server({cut});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.receiveTimeout = 2000;
    EXPECT_FALSE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorWinHttpConnectionError);
    EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(HttpClientTest, named_proxy_gets_absolute_url_and_credentials) {
    TRecordingServer proxy({HttpResponse(200, "", "via proxy")});
    // The host name only has to reach the proxy, which answers for it.
    THttpClient client(u"http://upload.example:8080/in?x=1", nullptr);
    client.proxy = u"127.0.0.1:" + Wide(std::to_string(proxy.Port()));
    client.proxyUser = u"user";
    client.proxyPassword = u"secret";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.responseText, u"via proxy");
    const TRawRequest request = ParseRawRequest(proxy.Requests().at(0));
    // Through a named proxy the request line carries the absolute URL, Host names the origin, and
    // the user and password go in a Basic Proxy-Authorization header.
    EXPECT_EQ(request.requestLine, "GET http://upload.example:8080/in?x=1 HTTP/1.1");
    EXPECT_EQ(request.Headers("Host"), std::vector<std::string>{"Host: upload.example:8080"});
    EXPECT_EQ(request.Headers("Proxy-Authorization"),
              std::vector<std::string>{"Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="});
}

TEST_F(HttpClientTest, proxy_password_needs_a_user) {
    TRecordingServer proxy({HttpResponse(200, "", "")});
    THttpClient client(u"http://upload.example/", nullptr);
    client.proxy = u"127.0.0.1:" + Wide(std::to_string(proxy.Port()));
    client.proxyPassword = u"secret";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    // A password without a user adds no Proxy-Authorization header.
    EXPECT_TRUE(ParseRawRequest(proxy.Requests().at(0)).Headers("Proxy-Authorization").empty());
}

TEST_F(HttpClientTest, unsendable_request_falls_back_to_user_proxy) {
    TRecordingServer proxy({HttpResponse(200, "", "via user proxy")});
    TScopedEnv userProxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/");
    const std::string url = ClosedPortUrl("/page");
    THttpClient client(Wide(url), nullptr);
    // The direct attempt to the closed port fails, and the request is then sent through the proxy
    // named in http_proxy, so the call succeeds.
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorWinHttpCannotConnect);  // of the first attempt
    EXPECT_EQ(client.responseText, u"via user proxy");
    EXPECT_EQ(ParseRawRequest(proxy.Requests().at(0)).requestLine, "GET " + url + " HTTP/1.1");
}

TEST_F(HttpClientTest, proxy_name_too_long_is_refused) {
    TRecordingServer server({HttpResponse(200, "", "direct")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    // A proxy host of 255 units is refused with invalid parameter, and the request goes direct and
    // succeeds.
    client.proxy = std::u16string(255, u'p') + u":3128";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.lastError, kErrorInvalidParameter);
    EXPECT_EQ(client.responseText, u"direct");
}

TEST_F(HttpClientTest, user_agent_is_taken_when_the_session_opens) {
    TRecordingServer server({HttpResponse(200, "", "")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    client.userAgent = u"Custom/1.0";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    // The change has no effect because the session, which took the first value, is kept.
    client.userAgent = u"Changed/2.0";
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    for (const std::string& raw : server.Requests()) {
        EXPECT_EQ(ParseRawRequest(raw).Headers("User-Agent"),
                  std::vector<std::string>{"User-Agent: Custom/1.0"});
    }
}

TEST_F(HttpClientTest, session_is_kept_for_later_requests) {
    TRecordingServer server({HttpResponse(200, "", "one"), HttpResponse(200, "", "two")});
    THttpClient client(Wide(server.Url("/")), nullptr);
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    const THttpSession* session = client.session.get();
    ASSERT_TRUE(client.SendRequest(u"GET", false));
    EXPECT_EQ(client.session.get(), session);
    EXPECT_EQ(client.responseText, u"two");
    // The same session object and a single server connection show the connection stays open
    // between requests.
    EXPECT_EQ(server.Connections(), 1);
}

struct TlsCase {
    const char* name;
    bool selfSigned;
    const char* trustVariable;
    bool succeeds;
};

class HttpClientTlsTest : public HttpClientTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(HttpClientTlsTest, verifies_server_certificate) {
    const TTestCertificates& certificates = TestCertificates();
    const TlsCase& c = GetParam();
    TRecordingServer server(
        {HttpResponse(200, "", "secret page")},
        c.selfSigned
            ? TRecordingServer::TTls{certificates.selfSignedCertificate, certificates.selfSignedKey}
            : TRecordingServer::TTls{certificates.serverCertificate, certificates.serverKey});
    // Each success case gives the CA through one OpenSSL environment variable and clears the
    // other. The CA file is a single certificate; the folder holds it under its hash.
    const bool byFile = std::string(c.trustVariable) == "SSL_CERT_FILE";
    TScopedEnv trustFile("SSL_CERT_FILE",
                         byFile ? std::optional(certificates.caFile) : std::nullopt);
    TScopedEnv trustFolder("SSL_CERT_DIR",
                           byFile ? std::nullopt : std::optional(certificates.caFolder));
    THttpClient client(Wide(server.Url("/")), nullptr);
    EXPECT_EQ(client.SendRequest(u"GET", false), c.succeeds);
    if (c.succeeds) {
        EXPECT_EQ(client.responseText, u"secret page");
    } else {
        // The self-signed certificate is not signed by the trusted CA, so the handshake fails
        // before any HTTP request can be recorded.
        EXPECT_EQ(client.lastError, kErrorWinHttpSecureFailure);
        EXPECT_TRUE(server.Requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientTlsTest,
    testing::Values(TlsCase{"trusted_by_ca_file", false, "SSL_CERT_FILE", true},
                    TlsCase{"trusted_by_ca_folder", false, "SSL_CERT_DIR", true},
                    TlsCase{"self_signed_refused", true, "SSL_CERT_FILE", false}),
    [](const testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

}  // namespace
