#pragma once

#include <string>

// Results of UploadFile.
inline constexpr int kUploadDone = 0;  // a response came; its body is in Upload.serverReply
inline constexpr int kUploadFileUnreadable = 1;  // the file could not be read whole
inline constexpr int kUploadRequestFailed = 2;   // no response (see THttpClient::lastError)

// Posts the file at `filePath` as the whole request body to `url`,
// announced under the lower-cased `fileName`, redirects not followed. Any
// response counts: its body, as UTF-8, replaces Upload.serverReply and
// "Upload OK.\n" goes to standard output. Makes the user's default locale
// the locale of the process. Throws std::range_error for a URL that is
// not well-formed UTF-8.
int UploadFile(std::u16string filePath, std::string fileName, std::string url);
