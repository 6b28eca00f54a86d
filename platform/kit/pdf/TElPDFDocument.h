#pragma once

#include <memory>
#include <vector>

#include "kit/net/TStream.h"
#include "kit/pdf/TElPDFSignature.h"

// The corner and size of a page as its boxes give them.
class TElPDFPageInfo {
public:
    // The crop box, or the media box when the page has none (inherited
    // values included).
    double LowerLeftX = 0;
    double LowerLeftY = 0;
    double UpperRightX = 0;
    double UpperRightY = 0;
};

namespace pdf_detail {
struct OpenDocument;
}

// A PDF document opened from a stream. Signatures added to it are written
// by Close(true) as an incremental update appended to the same stream: the
// bytes before it stay as they were, so earlier signatures stay valid.
// Failures on the content raise SBException.
class TElPDFDocument {
public:
    TElPDFDocument();
    ~TElPDFDocument();
    TElPDFDocument(const TElPDFDocument&) = delete;
    TElPDFDocument& operator=(const TElPDFDocument&) = delete;

    // The stream must stay open until Close. An encrypted document opens
    // (Encrypted() tells) but cannot be signed.
    void Open(TStream& stream);
    bool Opened() const { return document_ != nullptr; }
    bool Encrypted() const;

    // A new signature entry, written at the next Close(true); returns its
    // index. One new signature per opening.
    int AddSignature();
    int SignatureCount() const { return static_cast<int>(signatures_.size()); }
    TElPDFSignature& Signatures(int index);

    int PageCount() const;
    TElPDFPageInfo PageInfo(int index) const;

    // With saving, the new signatures are written and signed into the
    // stream; the document is closed on every way out.
    void Close(bool save);

private:
    void CheckOpen() const;
    void Save();

    std::unique_ptr<pdf_detail::OpenDocument> document_;
    std::vector<std::unique_ptr<TElPDFSignature>> signatures_;
};
