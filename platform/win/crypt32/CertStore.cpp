#include "win/crypt32/CertStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <vector>

#include "win/crypt32/detail/KeyRing.h"
#include "win/crypt32/detail/StoreFiles.h"

using namespace crypt32_detail;

namespace {

// The contexts of one opened store; each holds one reference of the store.
struct CertStore {
    std::vector<PCCERT_CONTEXT> certificates;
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

std::optional<FileStamp> StampOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileStamp{
        static_cast<long long>(status.st_size),
        static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
}

void AddCertificate(CertStore& store, const DerBytes& der, const KeySource& source) {
    PCCERT_CONTEXT context = CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (context == nullptr) return;
    store.certificates.push_back(context);
    RememberKeySource(der, source);
}

void AddCertificateFile(CertStore& store, const std::filesystem::path& path) {
    const auto bytes = ReadStoreFile(path.string());
    if (!bytes) return;
    const auto der = CertificateOfFile(*bytes);
    if (!der) return;
    std::filesystem::path keyFile = path;
    keyFile.replace_extension(".key");
    std::error_code error;
    const bool hasKey = std::filesystem::is_regular_file(keyFile, error);
    AddCertificate(store, *der, KeySource{hasKey ? keyFile.string() : std::string(), nullptr});
}

// An opened PKCS #12 file, asking for its password when it needs one.
std::optional<Pkcs12Contents> OpenPkcs12(const std::filesystem::path& path) {
    const std::string name = path.string();
    const auto stamp = StampOf(name);
    if (!stamp) return std::nullopt;
    if (auto known = FindOpenedPkcs12(name, *stamp)) return known;
    const auto bytes = ReadStoreFile(name);
    if (!bytes) return std::nullopt;
    Pkcs12Contents contents;
    OpenResult result = ParsePkcs12(*bytes, std::nullopt, contents);
    if (result == OpenResult::NeedsPassword) {
        const auto password = AskPassword("Password for " + path.filename().string());
        result = password ? ParsePkcs12(*bytes, password, contents) : OpenResult::Failed;
    }
    if (result != OpenResult::Opened) return std::nullopt;
    RememberOpenedPkcs12(name, *stamp, contents);
    return contents;
}

void AddPkcs12File(CertStore& store, const std::filesystem::path& path) {
    if (auto contents = OpenPkcs12(path)) {
        AddCertificate(store, contents->certificate, KeySource{std::string(), contents->key});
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
    if (szSubsystemProtocol == nullptr) return nullptr;
    const std::u16string_view name(szSubsystemProtocol);
    const std::string folder = CertStoreFolder();
    if (folder.empty() || !AllowedStoreName(name)) return nullptr;
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        return nullptr;
    }
    const auto files = StoreFiles(std::filesystem::path(folder) / NarrowName(name));
    if (!files) return nullptr;
    auto store = std::make_unique<CertStore>();
    for (const auto& file : *files) {
        switch (KindOfFile(file.filename().string())) {
            case FileKind::Certificate:
                AddCertificateFile(*store, file);
                break;
            case FileKind::Pkcs12:
                AddPkcs12File(*store, file);
                break;
            case FileKind::Other:
                break;
        }
    }
    return store.release();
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

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
    if (hCertStore == nullptr) return FALSE;
    delete static_cast<CertStore*>(hCertStore);
    return TRUE;
}
