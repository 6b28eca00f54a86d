#include "win/crypt32/CertStore.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "win/crypt32/detail/KeyRing.h"
#include "win/crypt32/detail/StoreFiles.h"

namespace win {

using namespace crypt32_detail;

namespace {

// The contexts of one opened store; each holds one reference of the store.
struct CertStore {
    std::vector<PCCERT_CONTEXT> certificates;
    bool readInFull = true;  // see CertStoreReadInFull
    ~CertStore() {
        for (PCCERT_CONTEXT certificate : certificates) CertFreeCertificateContext(certificate);
    }
};

std::mutex FolderLock;
std::string Folder;

bool AllowedStoreName(std::u16string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char16_t unit) {
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
               (unit >= u'0' && unit <= u'9');
    });
}

void AddCertificate(CertStore& store, const DerBytes& der, const KeySource& source) {
    PCCERT_CONTEXT context = CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (context == nullptr) return;
    store.certificates.push_back(context);
    RememberKeySource(der, source);
}

// A certificate file decoded before, kept while the file stays the same, so
// that opening a store decodes only the files that changed. The context
// holds one reference of its own; it is null for a file that holds no
// certificate.
struct KnownCertificateFile {
    FileStamp stamp;
    DerBytes der;
    PCCERT_CONTEXT context = nullptr;
};

std::mutex KnownFilesLock;

// By path; guarded by KnownFilesLock. Never destroyed, so that the contexts
// it holds are neither freed during exit nor taken for leaks.
std::map<std::string, KnownCertificateFile>& KnownFiles() {
    static auto* files = new std::map<std::string, KnownCertificateFile>();
    return *files;
}

void RememberCertificateFile(const std::string& path, KnownCertificateFile file) {
    std::lock_guard guard(KnownFilesLock);
    KnownCertificateFile& known = KnownFiles()[path];
    CertFreeCertificateContext(known.context);
    known = std::move(file);
}

// A file's bytes that could not be read: a file above the size limit is
// no store file (as lasting as a file that holds no certificate); any other
// failure may pass.
bool ReadFailureLasts(const FileStamp& stamp) { return !FitsStoreFile(stamp.size); }

// The context of the certificate in `path` and its DER, from the known
// files when the file is unchanged. Null for a file that holds no
// certificate, and also, with `read` false, for one that could not be read.
PCCERT_CONTEXT CertificateContextOfFile(const std::string& path, DerBytes& der, bool& read) {
    read = true;
    const auto stamp = StampOfFile(path);
    if (!stamp) return nullptr;  // gone since the folder was listed
    {
        std::lock_guard guard(KnownFilesLock);
        const auto known = KnownFiles().find(path);
        if (known != KnownFiles().end() && known->second.stamp == *stamp) {
            if (known->second.context == nullptr) return nullptr;
            der = known->second.der;
            return CertDuplicateCertificateContext(known->second.context);
        }
    }
    const auto bytes = ReadStoreFile(path);
    if (!bytes && !ReadFailureLasts(*stamp)) {
        read = false;
        return nullptr;
    }
    auto decoded = bytes ? CertificateOfFile(*bytes) : std::nullopt;
    PCCERT_CONTEXT context =
        decoded ? CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                               decoded->data(), static_cast<DWORD>(decoded->size()))
                : nullptr;
    if (context == nullptr) {
        RememberCertificateFile(path, KnownCertificateFile{*stamp, {}, nullptr});
        return nullptr;
    }
    der = std::move(*decoded);
    RememberCertificateFile(
        path, KnownCertificateFile{*stamp, der, CertDuplicateCertificateContext(context)});
    return context;
}

// Forgets the known files of `folder` that are no longer among `files`.
void ForgetGoneFiles(const std::filesystem::path& folder,
                     const std::vector<std::filesystem::path>& files) {
    const std::string prefix = folder.string() + "/";
    std::lock_guard guard(KnownFilesLock);
    auto& kept = KnownFiles();
    for (auto known = kept.lower_bound(prefix);
         known != kept.end() && known->first.compare(0, prefix.size(), prefix) == 0;) {
        const bool present = std::find(files.begin(), files.end(),
                                       std::filesystem::path(known->first)) != files.end();
        if (present) {
            ++known;
            continue;
        }
        CertFreeCertificateContext(known->second.context);
        known = kept.erase(known);
    }
}

void AddCertificateFile(CertStore& store, const std::filesystem::path& path) {
    DerBytes der;
    bool read = true;
    PCCERT_CONTEXT context = CertificateContextOfFile(path.string(), der, read);
    if (!read) store.readInFull = false;
    if (context == nullptr) return;
    store.certificates.push_back(context);
    std::filesystem::path keyFile = path;
    keyFile.replace_extension(".key");
    std::error_code error;
    const bool hasKey = std::filesystem::is_regular_file(keyFile, error);
    RememberKeySource(der, KeySource{hasKey ? keyFile.string() : std::string(), nullptr, {}});
}

// What a PKCS #12 file holds. A locked file asks for its password only when
// `ask`; one whose password is not given stays locked. Decoded once per
// version of the file, whatever the outcome, except when the file could not
// be read (nothing): that may pass.
std::optional<Pkcs12Outcome> OpenPkcs12(const std::filesystem::path& path, bool ask) {
    const std::string name = path.string();
    const auto stamp = StampOfFile(name);
    if (!stamp) return Pkcs12Outcome();  // gone since the folder was listed
    const auto known = FindDecodedPkcs12(name, *stamp);
    if (known && (known->state != Pkcs12State::Locked || !ask)) return *known;
    const auto bytes = ReadStoreFile(name);
    if (!bytes) {
        if (!ReadFailureLasts(*stamp)) return std::nullopt;
        RememberDecodedPkcs12(name, *stamp, Pkcs12Outcome());
        return Pkcs12Outcome();
    }
    Pkcs12Outcome outcome{Pkcs12State::Locked, {}};
    // A file known to be locked needs no decoding to learn it again.
    const OpenResult result =
        known ? OpenResult::NeedsPassword : ParsePkcs12(*bytes, std::nullopt, outcome.contents);
    if (result == OpenResult::Opened) {
        outcome.state = Pkcs12State::Opened;
    } else if (result == OpenResult::Failed) {
        outcome.state = Pkcs12State::Unusable;
    } else if (ask) {
        const auto password = AskPassword("Password for " + path.filename().string());
        if (password && ParsePkcs12(*bytes, password, outcome.contents) == OpenResult::Opened) {
            outcome.state = Pkcs12State::Opened;
        }
    }
    if (outcome.state != Pkcs12State::Opened) outcome.contents = Pkcs12Contents();
    RememberDecodedPkcs12(name, *stamp, outcome);
    return outcome;
}

void AddPkcs12File(CertStore& store, const std::filesystem::path& path, bool ask) {
    const auto outcome = OpenPkcs12(path, ask);
    if (!outcome || outcome->state == Pkcs12State::Locked) {
        store.readInFull = false;
    } else if (outcome->state == Pkcs12State::Opened) {
        AddCertificate(store, outcome->contents.certificate,
                       KeySource{std::string(), outcome->contents.key, {}});
    }
}

// The store's files in name order, so that listings are stable.
std::optional<std::vector<std::filesystem::path>> StoreFiles(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return std::vector<std::filesystem::path>{};
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error)) files.push_back(entry.path());
    }
    if (error) return std::nullopt;
    std::sort(files.begin(), files.end());
    return files;
}

std::string NarrowName(std::u16string_view name) { return std::string(name.begin(), name.end()); }

// Opens a store; only an opening for the user's choice asks for passwords.
HCERTSTORE OpenStore(LPCWSTR szSubsystemProtocol, bool forChoice) {
    if (szSubsystemProtocol == nullptr) return nullptr;
    const std::u16string_view name(szSubsystemProtocol);
    const std::string folder = CertStoreFolder();
    if (folder.empty() || !AllowedStoreName(name)) return nullptr;
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        return nullptr;
    }
    const std::filesystem::path storeFolder = std::filesystem::path(folder) / NarrowName(name);
    const auto files = StoreFiles(storeFolder);
    if (!files) return nullptr;
    ForgetGoneFiles(storeFolder, *files);
    auto store = std::make_unique<CertStore>();
    for (const auto& file : *files) {
        switch (KindOfFile(file.filename().string())) {
            case FileKind::Certificate:
                AddCertificateFile(*store, file);
                break;
            case FileKind::Pkcs12:
                AddPkcs12File(*store, file, forChoice);
                break;
            case FileKind::Other:
                break;
        }
    }
    return store.release();
}

}  // namespace

void SetCertStoreFolder(const std::string& folder) {
    std::lock_guard guard(FolderLock);
    Folder = folder;
}

std::string CertStoreFolder() {
    std::lock_guard guard(FolderLock);
    return Folder;
}

void SetKeyPasswordPrompt(TPasswordPrompt prompt) { InstallPasswordPrompt(std::move(prompt)); }

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY /*hProv*/, LPCWSTR szSubsystemProtocol) {
    return OpenStore(szSubsystemProtocol, false);
}

HCERTSTORE CertOpenSystemStoreToChoose(LPCWSTR szSubsystemProtocol) {
    return OpenStore(szSubsystemProtocol, true);
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
    if (hCertStore == nullptr) return nullptr;
    const auto& certificates = static_cast<CertStore*>(hCertStore)->certificates;
    auto next = certificates.begin();
    if (pPrevCertContext != nullptr) {
        next = std::find(certificates.begin(), certificates.end(), pPrevCertContext);
        CertFreeCertificateContext(pPrevCertContext);
        if (next == certificates.end()) return nullptr;
        ++next;
    }
    if (next == certificates.end()) return nullptr;
    return CertDuplicateCertificateContext(*next);
}

bool CertStoreReadInFull(HCERTSTORE hCertStore) {
    return hCertStore != nullptr && static_cast<CertStore*>(hCertStore)->readInFull;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
    if (hCertStore == nullptr) return FALSE;
    delete static_cast<CertStore*>(hCertStore);
    return TRUE;
}

}  // namespace win
