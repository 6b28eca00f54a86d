/*
 * Turns a /fileSign request into a signed output file. HandleFileSign checks the session, converts
 * its UTF-8 parameters and calls SignFileByType, which screens the extension and file name, sets
 * up a working copy, dispatches to the PDF, Office or XML signer, copies the working copy over the
 * output and removes it. The kind table is shared with sign-and-upload, which filters it by the
 * uploaded column. Progress prints one dot to standard output between steps, and HandleFileSign
 * records either the result code or the output path in LastErrorText.
 */
#include "signing/FileSigning.h"

#include <array>
#include <iostream>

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
constexpr char16_t kNameTooLong[] = u"100402";
constexpr char16_t kRemoveFailed[] = u"100405";
constexpr char16_t kOutputCopyFailed[] = u"100406";
constexpr char16_t kBadSession[] = u"100502";

constexpr int kInvisibleSignature = 1;
constexpr int kXadesSignType = 1;

struct TKindRow {
    std::string_view extension;
    TFileKind kind;
    bool uploaded;  // "/signAndUpload" takes it too
};

constexpr std::array<TKindRow, 8> kKinds{{
    {"pdf", TFileKind::Pdf, true},
    {"docx", TFileKind::Office, true},
    {"doc", TFileKind::Office, true},
    {"xls", TFileKind::Office, true},
    {"xlsx", TFileKind::Office, true},
    {"odt", TFileKind::Office, false},
    {"ods", TFileKind::Office, false},
    {"xml", TFileKind::Xml, true},
}};

// Example: "odt" gives Office for /fileSign but None for upload, because its row has uploaded
// false and no other row matches; an unlisted extension gives None.
TFileKind KindOf(std::string_view extension, bool forUpload) {
    for (const TKindRow& row : kKinds) {
        if (row.extension == extension && (row.uploaded || !forUpload)) return row.kind;
    }
    return TFileKind::None;
}

void Progress() { std::cout << '.' << std::flush; }

std::u16string RunSigner(TFileKind kind, const std::u16string& sourcePath,
                         const std::u16string& workingPath, int xmlSignType,
                         const std::u16string& tagXMLData) {
    switch (kind) {
        case TFileKind::Pdf:
            return SignPdf(sourcePath, workingPath, kInvisibleSignature);
        case TFileKind::Office:
            return SignOfficeDocument(sourcePath, workingPath);
        case TFileKind::Xml:
            // Any xmlSignType other than 1 takes the plain XML signer.
            return xmlSignType == kXadesSignType
                       ? SignXadesAtTag(sourcePath, workingPath, tagXMLData)
                       : SignXmlAtTag(sourcePath, workingPath, tagXMLData);
        case TFileKind::None:
            break;
    }
    return kUnknownKindCode;
}

}  // namespace

std::string FileExtensionOf(std::u16string_view path) {
    const std::string text = WideToUtf8(path);
    const size_t dot = text.rfind('.');
    // Example: "C:\dir.v2\report" gives "v2\report", since the last dot sits in the folder name.
    std::string extension = dot == std::string::npos ? text : text.substr(dot + 1);
    for (char& byte : extension) {
        // Only ASCII A to Z are lowered, so the bytes of multi-byte UTF-8 characters pass
        // unchanged.
        if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
    }
    return extension;
}

std::u16string_view FileNameOf(std::u16string_view path) {
    const size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

TFileKind FileSignKindOf(std::string_view extension) { return KindOf(extension, false); }

TFileKind SignAndUploadKindOf(std::string_view extension) { return KindOf(extension, true); }

std::u16string ScreenFileToSign(std::u16string_view path, TFileKind (*kindOf)(std::string_view),
                                TFileKind& kind) {
    const std::string extension = FileExtensionOf(path);
    // A None kind is not refused here; it is left for the caller to decide.
    if (extension.empty()) return kNoExtension;
    kind = kindOf(extension);
    // The limit counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as
    // two.
    if (FileNameOf(path).size() > kMaxFileNameUnits) return kNameTooLong;
    return {};
}

std::u16string SignFileByType(const std::u16string& sourcePath, const std::u16string& outputPath,
                              int xmlSignType, const std::u16string& tagXMLData) {
    Progress();
    TFileKind kind = TFileKind::None;
    // FileSignKindOf selects the /fileSign view of the table, with OpenDocument allowed.
    const std::u16string refused = ScreenFileToSign(sourcePath, &FileSignKindOf, kind);
    if (!refused.empty()) return refused;
    Progress();
    // The working copy is set up before the kind check, so an unknown kind still constructs one.
    TWorkingCopy working;
    Progress();
    if (kind == TFileKind::None) return kUnknownKindCode;
    Progress();
    const std::u16string result =
        RunSigner(kind, sourcePath, working.Path(), xmlSignType, tagXMLData);
    Progress();
    if (result != kSignerSuccess) return result;  // the working copy goes with `working`
    Progress();
    // The last argument false lets the copy overwrite an existing output file.
    if (!win::CopyFileW(working.Path().c_str(), outputPath.c_str(), false))
        return kOutputCopyFailed;
    Progress();
    // When removal fails the output is already written, yet a failure code is returned.
    if (!working.Remove()) return kRemoveFailed;
    Progress();
    return kSignerSuccess;
}

int HandleFileSign(const std::string& sessionID, const std::string& inputFile,
                   const std::string& outputFile, const std::string& xmlSignType,
                   const std::string& tagXMLData, std::string& reply) {
    Progress();
    if (!CheckSession(sessionID)) {
        // Unlike the other failures, a bad session also forgets the file-signing certificate.
        ForgetFileSigningCertificate();
        RecordLastError(kBadSession);
        return 0;
    }
    Progress();
    const std::u16string input = Utf8ToWide(inputFile);
    const std::u16string output = Utf8ToWide(outputFile);
    const std::u16string tag = Utf8ToWide(tagXMLData);
    Progress();
    // Only the exact text "1" selects XAdES; anything else, empty included, selects the plain XML
    // signer.
    const int signType = xmlSignType == "1" ? kXadesSignType : 0;
    Progress();
    const std::u16string result = SignFileByType(input, output, signType, tag);
    Progress();
    if (result != kSignerSuccess) {
        RecordLastError(result);
        return 0;
    }
    Progress();
    RecordLastError(output);
    SetReply(reply, LastErrorText.Text());
    return 0;
}
