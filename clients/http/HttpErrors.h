#pragma once

#include <cstdint>

// The Windows error codes that THttpClient records in `lastError`.
inline constexpr uint32_t kErrorPathNotFound = 3;  // empty URL
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidData = 13;          // an HTML page without its end tag
inline constexpr uint32_t kErrorInvalidParameter = 87;     // bad verb, header line or option
inline constexpr uint32_t kErrorInsufficientBuffer = 122;  // host or path too long
inline constexpr uint32_t kErrorWinHttpTimeout = 12002;
inline constexpr uint32_t kErrorWinHttpInternal = 12004;
inline constexpr uint32_t kErrorWinHttpInvalidUrl = 12005;
inline constexpr uint32_t kErrorWinHttpUnrecognizedScheme = 12006;
inline constexpr uint32_t kErrorWinHttpNameNotResolved = 12007;
inline constexpr uint32_t kErrorWinHttpCannotConnect = 12029;
inline constexpr uint32_t kErrorWinHttpConnectionError = 12030;
inline constexpr uint32_t kErrorWinHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kErrorWinHttpRedirectFailed = 12156;
inline constexpr uint32_t kErrorWinHttpSecureFailure = 12175;
