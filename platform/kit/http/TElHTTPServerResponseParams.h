#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the answer to one request carries besides its body.
class TElHTTPServerResponseParams {
public:
    void SetStatusCode(int code) { statusCode_ = code; }
    int StatusCode() const { return statusCode_; }
    void SetContentLength(int64_t length) { contentLength_ = length; }
    int64_t ContentLength() const { return contentLength_; }
    void SetKeepAlive(bool on) { keepAlive_ = on; }
    bool KeepAlive() const { return keepAlive_; }
    // Header lines sent verbatim after the protocol object's own.
    void AddHeaderLine(std::string line) { headerLines_.push_back(std::move(line)); }
    const std::vector<std::string>& HeaderLines() const { return headerLines_; }
    // When on, the protocol object adds its own Date, Server and Content-Type
    // lines to the answer.
    void SetStandardHeaders(bool on) { standardHeaders_ = on; }
    bool StandardHeaders() const { return standardHeaders_; }

private:
    std::vector<std::string> headerLines_;
    int64_t contentLength_ = 0;
    int statusCode_ = 200;
    bool keepAlive_ = false;
    bool standardHeaders_ = false;
};
