#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "clients/http/detail/Curl.h"

class THttpClient;

// The libcurl side of one attempt: collects the response's headers and body
// through libcurl's callbacks, hands the headers to the client before the
// first body byte (so progress knows the Content-Length), and ends the
// transfer when sending or receiving stalls longer than its time-out.
struct THttpTransfer {
    THttpTransfer(THttpClient& client, CURL* easy);

    // Installs the callbacks on the easy handle.
    void Attach(uint32_t& lastError);

    // After a completed transfer: hands over headers that no body byte
    // has handed over yet (a response without body).
    void ApplyHeaders();

    THttpClient& client;
    CURL* easy;
    std::string headerBytes;  // lines of the latest response, CR LF ended
    bool headersApplied = false;
    std::vector<uint8_t> body;
    bool allocationFailed = false;
    bool timedOut = false;
    std::exception_ptr callbackError;  // thrown by the progress callback

private:
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    void AppendHeaderLine(std::string_view line);
    void AppendBody(const char* data, size_t count);
    bool Stalled(curl_off_t uploadTotal, curl_off_t uploaded, curl_off_t downloaded);

    std::chrono::steady_clock::time_point lastActivity_;
    curl_off_t lastUploaded_ = -1;
    curl_off_t lastDownloaded_ = -1;
};
