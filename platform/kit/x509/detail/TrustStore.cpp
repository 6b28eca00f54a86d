#include "kit/x509/detail/TrustStore.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "kit/x509/detail/SystemStores.h"
#include "win/crypt32/CertStore.h"
#include "win/crypt32/NativeCertificate.h"
#include "win/system/FileStamp.h"

namespace x509_detail {

namespace {

using openssl_scope::X509Ptr;

constexpr char kTrustAnchorStore[] = "ROOT";
constexpr char kIntermediateStore[] = "CA";

// One file or folder as it stands: a change to it changes its stamp, and
// one that comes or goes changes `file`.
struct Stamp {
    std::string path;
    std::optional<win::FileStamp> file;
    bool operator==(const Stamp&) const = default;
};

Stamp StampOf(const std::string& path) { return Stamp{path, win::StampOfFile(path)}; }

// A folder and every entry in it, in name order.
void AddFolder(const std::string& folder, std::vector<Stamp>& stamps) {
    stamps.push_back(StampOf(folder));
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) stamps.push_back(StampOf(folder + "/" + name));
}

std::string FromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr ? value : fallback;
}

// What the trust is read from: the system's file and folders as OpenSSL
// finds them, and the two store folders.
std::vector<Stamp> TrustFiles() {
    std::vector<Stamp> stamps;
    stamps.push_back(
        StampOf(FromEnvironment(X509_get_default_cert_file_env(), X509_get_default_cert_file())));
    const std::string folders =
        FromEnvironment(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        if (end > start) stamps.push_back(StampOf(folders.substr(start, end - start)));
        start = end + 1;
    }
    const std::string storeFolder = win::CertStoreFolder();
    stamps.push_back(Stamp{storeFolder, std::nullopt});  // the setting itself
    if (storeFolder.empty()) return stamps;              // no store opens: nothing to read
    for (const char* store : {kTrustAnchorStore, kIntermediateStore}) {
        AddFolder(storeFolder + "/" + store, stamps);
    }
    return stamps;
}

// The trust as its files stand; `inFull` false when a store left out a file
// that it could not read or open.
std::shared_ptr<TrustSet> ReadTrust(bool& inFull) {
    StoreCertificates anchors;
    StoreCertificates intermediates;
    inFull = false;
    if (!ReadSystemStores({kTrustAnchorStore}, anchors) ||
        !ReadSystemStores({kIntermediateStore}, intermediates)) {
        return nullptr;
    }
    inFull = anchors.ReadInFull() && intermediates.ReadInFull();
    auto trust = std::make_shared<TrustSet>();
    trust->anchors.reset(X509_STORE_new(), &X509_STORE_free);
    if (!trust->anchors || X509_STORE_set_default_paths(trust->anchors.get()) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    for (win::PCCERT_CONTEXT context : anchors.Contexts()) {
        X509Ptr anchor = win::NativeCertificateOfContext(context);
        if (!anchor || X509_STORE_add_cert(trust->anchors.get(), anchor.get()) != 1) {
            ERR_clear_error();
            return nullptr;
        }
    }
    for (win::PCCERT_CONTEXT context : intermediates.Contexts()) {
        X509Ptr intermediate = win::NativeCertificateOfContext(context);
        if (!intermediate) return nullptr;
        trust->intermediates.push_back(std::move(intermediate));
    }
    return trust;
}

std::mutex TrustLock;
std::vector<Stamp> KeptFiles;               // guarded by TrustLock
std::shared_ptr<const TrustSet> KeptTrust;  // guarded by TrustLock

}  // namespace

std::shared_ptr<const TrustSet> CurrentTrust() {
    std::vector<Stamp> files = TrustFiles();
    std::lock_guard guard(TrustLock);
    if (KeptTrust && files == KeptFiles) return KeptTrust;
    bool inFull = false;
    std::shared_ptr<const TrustSet> trust = ReadTrust(inFull);
    // A failed or partial read is used once and never kept: what failed
    // (a file that could not be read, a password not given) may not fail
    // next time, with no change to the files.
    KeptTrust = inFull ? trust : nullptr;
    KeptFiles = inFull ? std::move(files) : std::vector<Stamp>();
    return trust;
}

}  // namespace x509_detail
