#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "signing/FileSigning.h"

// Sign and upload: "/signAndUpload" signs a file into a working copy and
// posts that to the upload address of the page (Upload.uploadUrl); the
// server's reply is the answer.

// True when `sizeLimit` is set (above 0) and the file at `path` is larger.
// A file too large for a 32-bit size is larger than any limit; one whose
// status cannot be read is not measured (its upload fails instead).
bool ExceedsSizeLimit(const std::u16string& path, int32_t sizeLimit);

// The name a file is posted under: its name without Vietnamese diacritics
// and without any character outside ASCII.
std::string UploadNameOf(std::u16string_view fileName);

// Signs `filePath` by its kind into `workingPath` and uploads the signed
// copy, which stays there for the caller to remove. Returns "0" (the reply
// is in Upload.serverReply), a signer's code, or:
//   "100400" no extension;   "100402" a file name over 100 units;
//   "100401" no such kind;   "100403" the signed file exceeds the limit;
//   "100404" no upload address; "100405" the signed file could not be read;
//   "100406" the upload request failed.
std::u16string SignFileAndUpload(const std::u16string& filePath, const std::u16string& workingPath);

// "/signAndUpload": answers the server's reply and empties LastErrorText.
int HandleSignAndUpload(const std::string& sessionID, const std::string& filePath,
                        std::string& reply);
