#pragma once

#include <cstdint>
#include <string>

// Method codes as the request log and the dispatcher number them.
enum THTTPMethod : int {
    hmGet = 0,
    hmPost = 1,
    hmHead = 2,
    hmOptions = 3,
    hmDelete = 4,
    hmTrace = 5,
    hmPut = 6,
    hmConnect = 7,
    hmCustom = 8,
};

// The protocol object's description of one request; it belongs to the
// protocol object and stays valid until the next request's headers.
class TElHTTPServerRequestParams {
public:
    const std::string& URL() const { return url_; }
    void SetURL(std::string url) { url_ = std::move(url); }
    int64_t ContentLength() const { return contentLength_; }
    int Method() const { return method_; }
    const std::string& CustomMethod() const { return customMethod_; }  // for hmCustom
    bool KeepAlive() const { return keepAlive_; }
    bool Chunked() const { return chunked_; }
    // A body follows: a Content-Length above 0 or chunked transfer coding.
    bool HasBody() const { return contentLength_ > 0 || chunked_; }
    // A WebSocket upgrade, which the protocol object answers itself.
    bool WebSocketUpgrade() const { return webSocketUpgrade_; }
    // An announced body above the limit, which the protocol object answers
    // itself (413) without reading it.
    bool BodyTooLarge() const { return bodyTooLarge_; }

    // Filled by the protocol object.
    void Set(int method, std::string customMethod, std::string url, int64_t contentLength,
             bool chunked, bool keepAlive, bool webSocketUpgrade = false,
             bool bodyTooLarge = false) {
        method_ = method;
        customMethod_ = std::move(customMethod);
        url_ = std::move(url);
        contentLength_ = contentLength;
        chunked_ = chunked;
        keepAlive_ = keepAlive;
        webSocketUpgrade_ = webSocketUpgrade;
        bodyTooLarge_ = bodyTooLarge;
    }

private:
    std::string url_;
    std::string customMethod_;
    int64_t contentLength_ = 0;
    int method_ = hmGet;
    bool chunked_ = false;
    bool keepAlive_ = false;
    bool webSocketUpgrade_ = false;
    bool bodyTooLarge_ = false;
};
