#include "signing/OfficeSigner.h"

#include <cerrno>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "kit/SBException.h"
#include "kit/office/TElOfficeBinaryXMLSignatureHandler.h"
#include "kit/office/TElOfficeDocument.h"
#include "kit/office/TElOfficeOpenXMLSignatureHandler.h"
#include "kit/office/TElOfficeOpenXPSSignatureHandler.h"
#include "kit/office/TElOpenOfficeSignatureHandler.h"
#include "signing/FileSigningCertificateStep.h"
#include "signing/detail/SignerBudget.h"
#include "win/system/Files.h"

namespace {

constexpr char16_t kSuccess[] = u"0";
constexpr char16_t kCopyFailed[] = u"100201";
constexpr char16_t kEncrypted[] = u"100202";
constexpr char16_t kNoCertificate[] = u"100203";
constexpr char16_t kInvalidCertificate[] = u"100204";
constexpr char16_t kRegistryRefused[] = u"100205";
constexpr char16_t kNotSignable[] = u"100206";
constexpr char16_t kSigningFailed[] = u"100207";
constexpr TCertificateStepCodes kCertificateCodes = {kNoCertificate, kInvalidCertificate,
                                                     kRegistryRefused};

constexpr char kEncryptedLine[] = "The document is encrypted and cannot be signed";
constexpr char kNotSignableLine[] = "Cannot sign document";
constexpr char kNoKindLine[] = "Failed to sign";

constexpr bool kOpenForSigning = false;  // not read-only
constexpr bool kDocumentOwnsHandler = true;

void WriteLine(const char* line) { std::cout << line << '\n' << std::flush; }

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

// The working copy: new, or a file already at its name, which the signed
// document replaces. Never through a link.
std::unique_ptr<TFileStream> OpenWorkingCopy(const std::string& path) {
    try {
        return std::make_unique<TFileStream>(path, fmCreate);
    } catch (const SBException& failure) {
        if (failure.ErrorCode() != EEXIST) throw;
    }
    return std::make_unique<TFileStream>(path, fmOpenReadWrite);
}

// The source, only read (a regular file, opened without waiting), and the
// working copy; none when either cannot be opened.
std::optional<std::pair<std::unique_ptr<TFileStream>, std::unique_ptr<TFileStream>>> OpenFiles(
    const std::string& sourcePath, const std::string& workingPath) {
    try {
        auto source = TFileStream::OpenRegular(sourcePath);
        auto working = OpenWorkingCopy(workingPath);
        return std::make_pair(std::move(source), std::move(working));
    } catch (const SBException&) {
        return std::nullopt;
    }
}

// Signs the document read from `source` into `working`; the result.
std::u16string SignInto(TFileStream& source, TFileStream& working) {
    if (auto failure = CertificateStepFailure(kCertificateCodes)) return *failure;
    const TElX509Certificate& certificate = *FileSign.chosenStore.Certificates(0);

    auto document = std::make_unique<TElOfficeDocument>();
    std::u16string result;
    try {
        document->Open(source, working, kOpenForSigning);
        result = SignByKind(*document, certificate);
        document->Close();  // writes the signed document to the working copy
    } catch (const SBException&) {
        document->Close();
        return kSigningFailed;
    } catch (const std::bad_alloc&) {
        // Nothing is written back: the memory of the document is let go.
        document.reset();
        return kSigningFailed;
    }
    return result;
}

}  // namespace

// The document is read from the source and written once, signed, into the
// working copy; the source is never written. Only after a failure does the
// working copy get the unsigned copy of the source that it then holds.
std::u16string SignOfficeDocument(std::u16string sourcePath, std::u16string workingPath) {
    auto files = OpenFiles(WideToUtf8(sourcePath), WideToUtf8(workingPath));
    if (!files) return kCopyFailed;
    const std::u16string result =
        SignWithinBudget(static_cast<uint64_t>(files->first->Size()), kSigningFailed,
                         [&] { return SignInto(*files->first, *files->second); });
    if (result != kSuccess) {
        files.reset();
        win::CopyFileW(sourcePath.c_str(), workingPath.c_str(), false);
    }
    return result;
}
