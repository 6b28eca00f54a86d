#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/pdf/TElPDFDocument.h"
#include "kit/pdf/TElPDFImage.h"
#include "kit/pdf/TElPDFSignatureWidgetProps.h"

// The visible stamp of a PDF signature: a rectangle showing, in red and in
// the signature font, "KÝ BỞI:" with the signer's name and "KÝ NGÀY:" with
// the signing date, with an optional JFIF logo. It is built in two halves
// around the signature handler's set-up; kit failures raise SBException.

// First half behind "/signPDF": the rectangle from the request's numbers
// (never left of or below the page box's corner), the logo and the font.
void BuildStampFirstHalf(TElPDFSignatureWidgetProps& widget, TElPDFDocument& document,
                         int pageIndex, const std::u16string& logoPath, int32_t offsetX,
                         int32_t offsetY, int32_t sigWidth, int32_t sigHeight);

// First half of the fixed stamp: 300 by 30 at the first page's box corner,
// no logo.
void BuildFixedStampFirstHalf(TElPDFSignatureWidgetProps& widget, TElPDFDocument& document);

// Second half: the texts, from FileSign.chosenCertificate and
// FileSign.validationTime.
void BuildStampSecondHalf(TElPDFSignatureWidgetProps& widget);

// The logo as an image object: null when the file cannot be opened (with
// "Unable to open file" on standard output) or is not JFIF. A file that is
// not a regular file, or is larger than a few megabytes, cannot be opened.
std::unique_ptr<TElPDFImage> LoadStampLogo(const std::u16string& logoPath);

// The name after the first "CN=" of the first piece that has one, of the
// reversed X.500 subject text split at ",", upper-cased in the user's
// locale (which becomes the process locale).
std::u16string StampSignerName(std::u16string_view subjectText);

// "dd-mm-YYYY HH:MM:SS" in local time.
std::string StampDate(int64_t seconds);
