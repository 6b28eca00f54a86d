#pragma once

#include "kit/x509/TElX509Certificate.h"

class TElOfficeDocument;

// One signature that a document gets. A handler is added to an open
// document (TElOfficeDocument::AddSignature) before it signs; the kind of
// handler must match the kind of the document.
class TElOfficeCustomSignatureHandler {
public:
    // A handler that goes before its document leaves the document.
    virtual ~TElOfficeCustomSignatureHandler();

    // Signs the whole document with the certificate's private key and
    // stores the signature in it; the document is written back when it is
    // closed. SBException when the document cannot take the signature.
    virtual void Sign(const TElX509Certificate& certificate) = 0;

protected:
    // The document the handler was added to; SBException when none.
    TElOfficeDocument& Document() const;

private:
    friend class TElOfficeDocument;
    TElOfficeDocument* document_ = nullptr;
};
