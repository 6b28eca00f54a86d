#pragma once

#include <cstdint>
#include <string>

#include "kit/pdf/TElPDFSignatureWidgetProps.h"

class TElPDFSecurityHandler;

// A signature entry of a document, made by TElPDFDocument::AddSignature and
// written when the document is saved.
class TElPDFSignature {
public:
    void SetHandler(TElPDFSecurityHandler* handler) { handler_ = handler; }
    TElPDFSecurityHandler* Handler() const { return handler_; }

    std::string Reason;       // UTF-8; empty = no /Reason
    std::string Location;     // UTF-8; empty = no /Location
    int PageIndex = 0;        // from 0
    int64_t SigningTime = 0;  // seconds since 1970 UTC; 0 = the moment of saving
    bool Invisible = true;
    // A certification (DocMDP) signature; this layer makes approval
    // signatures only, so saving refuses one.
    bool Certification = false;

    TElPDFSignatureWidgetProps& WidgetProps() { return widget_; }
    const TElPDFSignatureWidgetProps& WidgetProps() const { return widget_; }

private:
    TElPDFSecurityHandler* handler_ = nullptr;
    TElPDFSignatureWidgetProps widget_;
};
