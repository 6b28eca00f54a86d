#pragma once

#include <cstdint>
#include <string>

#include "kit/pdf/TElPDFDocument.h"
#include "kit/pdf/TElPDFPublicKeySecurityHandler.h"

// The PDF signers. Each copies `sourcePath` to `workingPath` (replacing what
// is there) and signs the copy in place with the file-signing certificate
// of FileSign (asking the user for one when none is held), after validating
// it at the signing time and asking the registry. They return "0" or:
//   "100101" the copy failed;           "100102" the document is encrypted;
//   "100103" no certificate was picked; "100104" it failed the validation;
//   "100105" the registry refused it;   "100107" the kit failed on the document.
// Exceptions other than the kit's SBException pass through, with the
// document closed unsaved.

// The one PDF document and signature handler of the process, used by one
// signing at a time under AgentStateLock.
struct TPdfSignState {
    TElPDFDocument pdfDocument;
    TElPDFPublicKeySecurityHandler pdfHandler;
};
extern TPdfSignState PdfSign;

// A signature with the stamp of the request's geometry on page `PageIndex`
// (from 1; out-of-range values clamp to the first or last page) and the
// JFIF logo at `logoPath` when there is one. `reason` is UTF-8.
std::u16string SignPdfWithLogo(const std::u16string& sourcePath, const std::u16string& workingPath,
                               const std::u16string& logoPath, const std::string& reason,
                               int32_t PageIndex, int32_t OffsetX, int32_t OffsetY,
                               int32_t SigWidth, int32_t SigHeight);

// A signature without appearance (`invisible` 1) or with the fixed 300 by 30
// stamp on the first page (0), and an empty reason. Writes a "." to standard
// output at each of its six stages.
std::u16string SignPdf(const std::u16string& sourcePath, const std::u16string& workingPath,
                       int invisible);

// "/signPDF": signs `inputFile` into a working copy and copies that to
// `outputFile`; answers the output path.
int HandleSignPDF(const std::string& sessionID, const std::string& inputFile,
                  const std::string& outputFile, const std::string& logoFile,
                  const std::string& reason, int32_t PageIndex, int32_t OffsetX, int32_t OffsetY,
                  int32_t SigWidth, int32_t SigHeight, std::string& reply);
