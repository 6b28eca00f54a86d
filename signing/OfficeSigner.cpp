#include "signing/OfficeSigner.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "clients/registry/RegistryClient.h"
#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "kit/SBException.h"
#include "kit/office/TElOfficeBinaryXMLSignatureHandler.h"
#include "kit/office/TElOfficeDocument.h"
#include "kit/office/TElOfficeOpenXMLSignatureHandler.h"
#include "kit/office/TElOfficeOpenXPSSignatureHandler.h"
#include "kit/office/TElOpenOfficeSignatureHandler.h"
#include "signing/SigningPlatform.h"

namespace {

constexpr char16_t kSuccess[] = u"0";
constexpr char16_t kCopyFailed[] = u"100201";
constexpr char16_t kEncrypted[] = u"100202";
constexpr char16_t kNoCertificate[] = u"100203";
constexpr char16_t kInvalidCertificate[] = u"100204";
constexpr char16_t kRegistryRefused[] = u"100205";
constexpr char16_t kNotSignable[] = u"100206";
constexpr char16_t kSigningFailed[] = u"100207";

constexpr char kEncryptedLine[] = "The document is encrypted and cannot be signed";
constexpr char kNotSignableLine[] = "Cannot sign document";
constexpr char kNoKindLine[] = "Failed to sign";

constexpr char kPersonalStore[] = "MY";
// The reason that makes a certificate invalid even with a good result.
constexpr TSBCertificateValidityReason kInvalidatingReason = vrUnknownCA;
constexpr bool kOpenForSigning = false;  // not read-only
constexpr bool kDocumentOwnsHandler = true;

void WriteLine(const char* line) { std::cout << line << '\n' << std::flush; }

// The working copy replaces whatever is at `workingPath`.
bool CopyToWorkingPath(const std::u16string& sourcePath, const std::u16string& workingPath) {
    std::error_code error;
    std::filesystem::copy_file(std::filesystem::path(WideToUtf8(sourcePath)),
                               std::filesystem::path(WideToUtf8(workingPath)),
                               std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

// The certificate step: the held certificate, or the one the user picks,
// valid at FileSign.validationTime and accepted by the registry. Returns
// the failure code, or nothing when chosenStore's first certificate may
// sign. chosenCertificate is left as it is.
std::optional<std::u16string> CheckSigningCertificate() {
    ApplySigningSettings();
    TStringList& stores = FileSign.winStore.SystemStores();
    stores.BeginUpdate();
    stores.Clear();
    stores.Add(kPersonalStore);
    stores.EndUpdate();
    if (FileSign.chosenStore.Count() == 0 &&
        (!FileSign.winStore.Select(nullptr, FileSign.chosenStore) ||
         FileSign.chosenStore.Count() == 0)) {
        return kNoCertificate;
    }
    const TElX509Certificate& certificate = *FileSign.chosenStore.Certificates(0);
    TSBCertificateValidityReason reason = vrNone;
    const TSBCertificateValidity validity =
        FileSign.winStore.Validate(certificate, reason, 0, FileSign.validationTime);
    if (validity != cvOk || reason == kInvalidatingReason) {
        FileSign.chosenStore.Remove(0);
        return kInvalidCertificate;
    }
    if (!RegistryCheckKitCertificate(certificate.CertHandle())) {
        FileSign.chosenStore.Remove(0);
        return kRegistryRefused;
    }
    return std::nullopt;
}

// Adds a handler of type Handler as the document's new signature, runs its
// preparation when it has one and signs.
template <class Handler, bool Prepare>
void AddAndSign(TElOfficeDocument& document, const TElX509Certificate& certificate) {
    auto* handler = new Handler();
    document.AddSignature(handler, kDocumentOwnsHandler);
    if constexpr (Prepare) handler->AddDocument();
    handler->Sign(certificate);
}

// Signs the open document with the handler of the first kind it has, or
// writes why it cannot. Returns the result.
std::u16string SignByKind(TElOfficeDocument& document, const TElX509Certificate& certificate) {
    if (document.IsEncrypted()) {
        WriteLine(kEncryptedLine);
        return kEncrypted;
    }
    if (!document.IsSignable()) {
        WriteLine(kNotSignableLine);
        return kNotSignable;
    }
    if (document.OpenXMLDocument()) {
        AddAndSign<TElOfficeOpenXMLSignatureHandler, true>(document, certificate);
    } else if (document.OpenXPSDocument()) {
        AddAndSign<TElOfficeOpenXPSSignatureHandler, true>(document, certificate);
    } else if (document.BinaryDocument()) {
        AddAndSign<TElOfficeBinaryXMLSignatureHandler, false>(document, certificate);
    } else if (document.OpenDocument()) {
        AddAndSign<TElOpenOfficeSignatureHandler, true>(document, certificate);
    } else {
        WriteLine(kNoKindLine);
        return kSigningFailed;
    }
    return kSuccess;
}

}  // namespace

std::u16string SignOfficeDocument(std::u16string sourcePath, std::u16string workingPath) {
    if (!CopyToWorkingPath(sourcePath, workingPath)) return kCopyFailed;
    if (auto failure = CheckSigningCertificate()) return *failure;
    const TElX509Certificate& certificate = *FileSign.chosenStore.Certificates(0);

    TFileStream stream(WideToUtf8(workingPath), fmOpenReadWrite);
    auto document = std::make_unique<TElOfficeDocument>();
    std::u16string result;
    try {
        document->Open(stream, kOpenForSigning);
        result = SignByKind(*document, certificate);
        document->Close();  // writes the signed document back
    } catch (const SBException&) {
        document->Close();
        return kSigningFailed;
    }
    return result;
}
