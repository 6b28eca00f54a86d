#pragma once

#include <optional>
#include <string>

#include "win/crypt32/CertStore.h"
#include "win/crypt32/detail/StoreFiles.h"

// Where the stores found the key of each certificate, process-wide, so that
// a key is found by its certificate's bytes whichever context the caller
// holds, and an opened key is kept.

namespace win::crypt32_detail {

// What tells one version of a file from the next: a file replaced or
// rewritten gets another inode, size or modification time.
struct FileStamp {
    long long size = 0;
    long long modifiedNanoseconds = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at `path` (links followed); none when it is missing.
std::optional<FileStamp> StampOfFile(const std::string& path);

struct KeySource {
    std::string keyFile;  // the key file beside the certificate, or empty
    KeyPtr key;           // the opened key, once known
    FileStamp keyStamp;   // the key file's stamp when `key` was opened from it
};

void RememberKeySource(const DerBytes& certificate, const KeySource& source);
std::optional<KeySource> FindKeySource(const DerBytes& certificate);
void RememberOpenedKey(const DerBytes& certificate, const KeyPtr& key, const FileStamp& stamp);

// An opened PKCS #12 file, kept while the file stays the same, so that its
// password is asked once.
std::optional<Pkcs12Contents> FindOpenedPkcs12(const std::string& path, const FileStamp& stamp);
void RememberOpenedPkcs12(const std::string& path, const FileStamp& stamp,
                          const Pkcs12Contents& contents);

// The password prompt that the store and key functions use; no value when
// none is installed or the user declines.
std::optional<std::string> AskPassword(const std::string& text);
void InstallPasswordPrompt(TPasswordPrompt prompt);

}  // namespace win::crypt32_detail
