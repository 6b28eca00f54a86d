#pragma once

#include <string>

#include "kit/pdf/TElPDFSignatureWidgetProps.h"

// The Unicode font of the signature stamp: `basePath` + ".ttf" (the
// TrueType program) and `basePath` + ".ufm" (its metrics) become a Type0
// font "Identity-H" over a CIDFontType2 whose CIDs are code points, handed
// to `appearance` under the resource name "T1_0". A file that cannot be
// opened is reported on standard output and leaves the appearance without
// the font. A malformed number in the metrics throws std::invalid_argument
// or std::out_of_range.
void LoadSignatureFont(const std::string& basePath, TElPDFSignatureWidgetProps& appearance);

// The base path of the font beside the executable.
std::string SignatureFontBasePath();
