#include "signing/SignAndUpload.h"

#include <array>
#include <cerrno>
#include <iostream>
#include <utility>
#include <vector>

#include "clients/http/Upload.h"
#include "common/AgentState.h"
#include "common/Reply.h"
#include "common/Session.h"
#include "common/TextUtils.h"
#include "signing/OfficeSigner.h"
#include "signing/PdfSigner.h"
#include "signing/XmlSigner.h"
#include "signing/detail/WorkingCopy.h"
#include "win/system/Files.h"

namespace {

constexpr char16_t kNoExtension[] = u"100400";
constexpr char16_t kUnknownKind[] = u"100401";
constexpr char16_t kNameTooLong[] = u"100402";
constexpr char16_t kTooLarge[] = u"100403";
constexpr char16_t kNoUploadUrl[] = u"100404";
constexpr char16_t kUploadUnreadable[] = u"100405";
constexpr char16_t kUploadFailed[] = u"100406";
constexpr char16_t kBadSession[] = u"101300";

constexpr int kVisibleStamp = 0;

constexpr std::array<std::pair<std::string_view, TFileKind>, 6> kUploadKinds{{
    {"pdf", TFileKind::Pdf},
    {"docx", TFileKind::Office},
    {"doc", TFileKind::Office},
    {"xls", TFileKind::Office},
    {"xlsx", TFileKind::Office},
    {"xml", TFileKind::Xml},
}};

void Progress() { std::cout << '.' << std::flush; }

std::u16string RunSigner(TFileKind kind, const std::u16string& filePath,
                         const std::u16string& workingPath) {
    switch (kind) {
        case TFileKind::Pdf:
            return SignPdf(filePath, workingPath, kVisibleStamp);
        case TFileKind::Office:
            return SignOfficeDocument(filePath, workingPath);
        case TFileKind::Xml:
            return SignXml(filePath, workingPath);
        case TFileKind::None:
            break;
    }
    return kUnknownKind;
}

std::u16string UploadResult(int uploaded) {
    switch (uploaded) {
        case kUploadDone:
            return kSignerSuccess;
        case kUploadFileUnreadable:
            return kUploadUnreadable;
        default:
            return kUploadFailed;
    }
}

}  // namespace

TFileKind SignAndUploadKindOf(std::string_view extension) {
    for (const auto& [name, kind] : kUploadKinds) {
        if (name == extension) return kind;
    }
    return TFileKind::None;
}

bool ExceedsSizeLimit(const std::u16string& path, int32_t sizeLimit) {
    if (sizeLimit <= 0) return false;
    struct _stat64i32 status {};
    if (_wstat64i32(path.c_str(), &status) != 0) return errno == EOVERFLOW;
    return status.st_size > sizeLimit;
}

std::string UploadNameOf(std::u16string_view fileName) {
    std::u16string plain(fileName);
    StripDiacritics(plain.data());
    // Bytes go through as signed values: those of 0x80 and above become
    // values that UTF-8 cannot carry and drop out.
    std::vector<uint32_t> values;
    for (const char byte : WideToUtf8(plain)) {
        values.push_back(static_cast<uint32_t>(static_cast<int32_t>(byte)));
    }
    std::string name;
    CodePointsToUtf8(values, name);
    return name;
}

std::u16string SignFileAndUpload(const std::u16string& filePath,
                                 const std::u16string& workingPath) {
    const std::string extension = FileExtensionOf(filePath);
    if (extension.empty()) return kNoExtension;
    const TFileKind kind = SignAndUploadKindOf(extension);
    const std::u16string_view fileName = FileNameOf(filePath);
    if (fileName.size() > kMaxFileNameUnits) return kNameTooLong;
    if (kind == TFileKind::None) return kUnknownKind;
    Progress();
    const std::u16string result = RunSigner(kind, filePath, workingPath);
    if (result != kSignerSuccess) return result;
    Progress();
    if (ExceedsSizeLimit(workingPath, Upload.sizeLimit)) return kTooLarge;
    const std::string uploadName = UploadNameOf(fileName);
    if (Upload.uploadUrl.empty()) return kNoUploadUrl;
    Progress();
    return UploadResult(UploadFile(workingPath, uploadName, Upload.uploadUrl));
}

int HandleSignAndUpload(const std::string& sessionID, const std::string& filePath,
                        std::string& reply) {
    Progress();
    if (!CheckSession(sessionID)) {
        ForgetFileSigningCertificate();
        RecordLastError(kBadSession);
        return 0;
    }
    const std::u16string path = Utf8ToWide(filePath);
    std::u16string result;
    {
        TWorkingCopy working;
        result = SignFileAndUpload(path, working.Path());
    }  // the working copy goes here, whatever the result
    Progress();
    LastErrorText.Clear();
    if (result != kSignerSuccess) {
        RecordLastError(result);
        return 0;
    }
    SetReplyUtf8(reply, Upload.serverReply);
    return 0;
}
