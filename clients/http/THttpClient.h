#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct THttpSession;
namespace http_detail {
struct TAttempt;
}

// One GET or POST to one URL, with optional extra request headers, cookies,
// a named proxy with credentials and a request body; up to three attempts,
// falling back to the user's proxy when a request cannot be sent. The
// caller sets the public fields, calls SendRequest and reads the response
// fields. One object belongs to one thread; all calls are synchronous.
class THttpClient {
public:
    using TProgressCallback = std::function<void(double percent)>;

    THttpClient(std::u16string requestUrl, TProgressCallback progressCallback);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Sends the request. `verb` is "GET" or "POST" in any case. True when a
    // response was received and accepted, whatever its status; false with
    // the reason in `lastError` otherwise.
    bool SendRequest(std::u16string_view verb, bool disableRedirects);

    // Replaces the request body by a copy of `size` bytes. False, with
    // nothing changed, for a null pointer; false when the copy cannot be
    // made (the old body is gone by then).
    bool SetRequestBody(const uint8_t* bytes, uint32_t size);

    std::u16string GetResponseText() const { return responseText; }

    // Reports bytesDone as a percentage of contentLength. False, without a
    // call, when there is no callback or contentLength is 0.
    bool ReportProgress(uint32_t bytesDone) const;

    // Opened by the first SendRequest and kept until destruction, so later
    // requests reuse its connections.
    std::unique_ptr<THttpSession> session;

    std::u16string requestUrl;           // absolute http or https URL
    std::u16string hostName;             // host part of the URL, set by SendRequest
    std::u16string responseHeaders;      // raw headers, CR LF lines, status line first
    std::u16string responseText;         // body as text, up to its first zero
    std::u16string responseCharset;      // from the headers unless fixedCharset
    std::vector<uint8_t> responseBytes;  // body and one zero byte after it
    uint32_t responseByteCount = 0;
    TProgressCallback progressCallback;
    uint32_t contentLength = 0;              // the response's Content-Length
    std::u16string responseCookies;          // Set-Cookie values, appended by every response
    std::u16string requestCookies;           // sent as a Cookie header when not empty
    std::unique_ptr<uint8_t[]> requestBody;  // null: no body at all
    uint32_t requestBodySize = 0;
    std::u16string additionalHeaders;             // extra header lines separated by CR LF
    std::u16string proxy;                         // "host:port"; empty: no named proxy
    uint32_t lastError = 0;                       // Windows code of the last failure (HttpErrors.h)
    std::u16string statusCode;                    // HTTP status code as text
    std::u16string userAgent = u"WinHttpClient";  // taken when the session opens
    bool fixedCharset = false;                    // true: responseCharset is the caller's
    std::u16string proxyUser;
    std::u16string proxyPassword;
    std::u16string location;  // digits directly after "Location: ", see the header patterns
    // Time-outs in milliseconds; 0 or less means none.
    int32_t resolveTimeout = 0;
    int32_t connectTimeout = 60000;
    int32_t sendTimeout = 30000;
    int32_t receiveTimeout = 30000;

private:
    friend struct THttpTransfer;

    bool PrepareHeaders(http_detail::TAttempt& attempt);
    bool RunAttempt(http_detail::TAttempt& attempt);
    void ApplyResponseHeaders(std::u16string headers);
    void ConvertResponseText();
    bool IsUnfinishedHtml() const;
    void FallBackToUserProxy(http_detail::TAttempt& attempt);
};
