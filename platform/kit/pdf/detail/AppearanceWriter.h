#pragma once

#include <string>

#include "kit/pdf/TElPDFSignatureWidgetProps.h"
#include "kit/pdf/detail/IncrementalWriter.h"

namespace pdf_detail {

// Writes the appearance of a visible signature (its fonts, images and the
// form XObject that draws them) and returns the reference to the form.
std::string WriteAppearance(IncrementalWriter& writer, const TElPDFSignatureWidgetProps& props);

// The content stream that draws the appearance, for a font that takes
// two-byte codes (`compositeFont`) or one-byte codes.
std::string AppearanceContent(const TElPDFSignatureWidgetProps& props, bool compositeFont,
                              const std::string& fontResource);

}  // namespace pdf_detail
