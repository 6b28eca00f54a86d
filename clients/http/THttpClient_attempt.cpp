// One attempt of SendRequest: the request's options on the session's
// handle, the exchange, and what the response leaves in the client.
#include <cstdlib>
#include <limits>

#include "clients/http/HttpErrors.h"
#include "clients/http/THttpClient.h"
#include "clients/http/detail/Attempt.h"
#include "clients/http/detail/HttpTransfer.h"
#include "common/TextUtils.h"
#include "win/system/Proxy.h"

namespace {

using http_detail::SetOption;

// Proxy names longer than this many UTF-16 units are refused.
constexpr size_t kProxyRoom = 260;
constexpr long kMaxRedirects = 10;
constexpr char kWebSchemes[] = "http,https";

long ConnectionPhaseLimit(int32_t resolveTimeout, int32_t connectTimeout) {
    // libcurl bounds name resolution and connection together; 0 there would
    // mean its own default, so "none" becomes the largest span it takes.
    if (connectTimeout <= 0) return std::numeric_limits<int32_t>::max();
    return static_cast<long>(connectTimeout) + (resolveTimeout > 0 ? resolveTimeout : 0);
}

// Verification stays on; OpenSSL's usual variables choose the trusted
// certificates in place of the system's bundle and folder.
void SetTrust(CURL* easy, uint32_t& lastError) {
    SetOption(easy, CURLOPT_SSL_VERIFYPEER, 1L, lastError);
    SetOption(easy, CURLOPT_SSL_VERIFYHOST, 2L, lastError);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        SetOption(easy, CURLOPT_CAINFO, file, lastError);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        SetOption(easy, CURLOPT_CAPATH, dir, lastError);
    }
}

}  // namespace

bool THttpClient::RunAttempt(TAttempt& attempt) {
    CURL* easy = session->easy.get();
    curl_easy_reset(easy);  // keeps the open connections
    THttpTransfer transfer(*this, easy);
    transfer.Attach(lastError);

    SetOption(easy, CURLOPT_NOSIGNAL, 1L, lastError);
    SetOption(easy, CURLOPT_URL, attempt.target.url.c_str(), lastError);
    SetOption(easy, CURLOPT_USERAGENT, session->userAgent.c_str(), lastError);
    SetOption(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), lastError);
    SetOption(easy, CURLOPT_PROTOCOLS_STR, kWebSchemes, lastError);
    SetOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, kWebSchemes, lastError);
    SetOption(easy, CURLOPT_FOLLOWLOCATION, attempt.disableRedirects ? 0L : 1L, lastError);
    SetOption(easy, CURLOPT_MAXREDIRS, kMaxRedirects, lastError);
    SetOption(easy, CURLOPT_HTTPHEADER, attempt.headers.get(), lastError);
    SetOption(easy, CURLOPT_CONNECTTIMEOUT_MS, ConnectionPhaseLimit(resolveTimeout, connectTimeout),
              lastError);
    SetOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, lastError);
    SetTrust(easy, lastError);

    const std::u16string& namedProxy = proxy.empty() ? attempt.fallbackProxy : proxy;
    const std::string proxyName = WideToUtf8(namedProxy);
    const std::string proxyUserName = WideToUtf8(proxyUser);
    const std::string proxyPass = WideToUtf8(proxyPassword);
    if (namedProxy.size() >= kProxyRoom) lastError = kErrorInvalidParameter;
    // An empty proxy keeps libcurl from taking one from the environment.
    const bool useProxy = !namedProxy.empty() && namedProxy.size() < kProxyRoom;
    SetOption(easy, CURLOPT_PROXY, useProxy ? proxyName.c_str() : "", lastError);
    SetOption(easy, CURLOPT_NOPROXY, "", lastError);
    if (useProxy && !proxyUser.empty()) {
        SetOption(easy, CURLOPT_PROXYUSERNAME, proxyUserName.c_str(), lastError);
        if (!proxyPassword.empty()) {
            SetOption(easy, CURLOPT_PROXYPASSWORD, proxyPass.c_str(), lastError);
        }
    }

    static const uint8_t kNoBytes[1] = {};
    const uint8_t* bodyBytes = requestBody ? requestBody.get() : kNoBytes;
    const uint32_t bodySize = requestBody ? requestBodySize : 0;
    if (attempt.verb == "POST" || requestBody) {
        SetOption(easy, CURLOPT_POST, 1L, lastError);
        SetOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize), lastError);
        SetOption(easy, CURLOPT_POSTFIELDS, bodyBytes, lastError);
        if (attempt.verb == "GET") SetOption(easy, CURLOPT_CUSTOMREQUEST, "GET", lastError);
    }

    const CURLcode result = curl_easy_perform(easy);
    if (transfer.callbackError) std::rethrow_exception(transfer.callbackError);
    if (transfer.allocationFailed) {
        lastError = kErrorNotEnoughMemory;
        attempt.allocationFailed = true;
        return false;
    }
    if (result != CURLE_OK) {
        lastError =
            transfer.timedOut ? kErrorWinHttpTimeout : http_detail::WinErrorFromCurl(result);
        if (!transfer.headersApplied && http_detail::IsSendFailure(result)) {
            FallBackToUserProxy(attempt);
        }
        return false;
    }

    transfer.ApplyHeaders();
    const auto total = static_cast<uint32_t>(transfer.body.size());
    transfer.body.push_back(0);
    responseBytes = std::move(transfer.body);
    ReportProgress(total);
    responseByteCount = total;
    ConvertResponseText();

    if (attempt.verb == "GET" && !attempt.disableRedirects && IsUnfinishedHtml()) {
        lastError = kErrorInvalidData;
        return false;
    }
    return true;
}

// A request that cannot be sent directly may need the user's proxy; the
// next attempt goes through it. Linux knows no automatic configuration, so
// only a named proxy is taken up.
void THttpClient::FallBackToUserProxy(TAttempt& attempt) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
    if (WinHttpGetIEProxyConfigForCurrentUser(&config) && !config.lpszProxy.empty()) {
        attempt.fallbackProxy = config.lpszProxy;
    }
}
