#pragma once

#include <optional>
#include <string>

#include "win/crypt32/CertStore.h"
#include "win/crypt32/detail/StoreFiles.h"
#include "win/system/FileStamp.h"

// Where the stores found the key of each certificate, process-wide, so that
// a key is found by its certificate's bytes whichever context the caller
// holds, and an opened key is kept.

namespace win::crypt32_detail {

struct KeySource {
    std::string keyFile;  // the key file beside the certificate, or empty
    KeyPtr key;           // the opened key, once known
    FileStamp keyStamp;   // the key file's stamp when `key` was opened from it
};

void RememberKeySource(const DerBytes& certificate, const KeySource& source);
std::optional<KeySource> FindKeySource(const DerBytes& certificate);
void RememberOpenedKey(const DerBytes& certificate, const KeyPtr& key, const FileStamp& stamp);

// What decoding one version of a PKCS #12 file gave. Decoding costs key
// derivations, so the outcome is kept while the file stays the same, a
// locked file's too: openings that may not ask leave it out without
// decoding it again.
enum class Pkcs12State {
    Opened,    // `contents` holds its key and certificate
    Unusable,  // it holds no key and certificate that can be used
    Locked,    // it needs a password that has not been given
};
struct Pkcs12Outcome {
    Pkcs12State state = Pkcs12State::Unusable;
    Pkcs12Contents contents;
};
std::optional<Pkcs12Outcome> FindDecodedPkcs12(const std::string& path, const FileStamp& stamp);
// A locked outcome never replaces an opened one of the same version.
void RememberDecodedPkcs12(const std::string& path, const FileStamp& stamp,
                           const Pkcs12Outcome& outcome);

// The password prompt that the store and key functions use; no value when
// none is installed or the user declines.
std::optional<std::string> AskPassword(const std::string& text);
void InstallPasswordPrompt(TPasswordPrompt prompt);

}  // namespace win::crypt32_detail
