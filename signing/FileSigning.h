#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// File signing by kind: "/fileSign" signs a PDF, Office or XML file into a
// working copy and copies that to the output path. The extension rule and
// the file-name rule are shared with sign-and-upload.

// The signer result of success; any other result is a six-digit code.
inline constexpr char16_t kSignerSuccess[] = u"0";
// The result for a file of no kind that the endpoint signs.
inline constexpr char16_t kUnknownKindCode[] = u"100401";
// The longest file name (the part after the last "\" or "/") signed.
inline constexpr size_t kMaxFileNameUnits = 100;

enum class TFileKind { None, Pdf, Office, Xml };

// The extension of `path` in UTF-8: everything after the last "." of the
// whole path (folders included), or the whole path without a "."; ASCII
// letters lower-cased, nothing else changed. Empty for a path ending in ".".
std::string FileExtensionOf(std::u16string_view path);

// The part of `path` after its last "\" or "/", or the whole path.
std::u16string_view FileNameOf(std::u16string_view path);

// The kind that "/fileSign" gives an extension (see FileExtensionOf).
TFileKind FileSignKindOf(std::string_view extension);
// The same for "/signAndUpload", which leaves out OpenDocument.
TFileKind SignAndUploadKindOf(std::string_view extension);

// The tests that come before the working copy: "100400" for a path
// without extension, "100402" for a file name over 100 units; otherwise
// the empty text, with `kind` set by `kindOf` (None included).
std::u16string ScreenFileToSign(std::u16string_view path, TFileKind (*kindOf)(std::string_view),
                                TFileKind& kind);

// Signs `sourcePath` by its kind into a fresh working copy and copies that
// over `outputPath`; the working copy is gone afterwards. `xmlSignType` 1
// asks for XAdES. Returns "0", a signer's code, or:
//   "100400" no extension;   "100402" a file name over 100 units;
//   "100401" no such kind;   "100406" the output could not be written;
//   "100405" the working copy could not be removed (the output is written).
std::u16string SignFileByType(const std::u16string& sourcePath, const std::u16string& outputPath,
                              int xmlSignType, const std::u16string& tagXMLData);

// "/fileSign": answers the output path, which LastErrorText keeps as well.
int HandleFileSign(const std::string& sessionID, const std::string& inputFile,
                   const std::string& outputFile, const std::string& xmlSignType,
                   const std::string& tagXMLData, std::string& reply);
