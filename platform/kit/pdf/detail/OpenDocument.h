#pragma once

#include <functional>
#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <vector>

#include "kit/net/TStream.h"
#include "kit/pdf/detail/StreamInputSource.h"

namespace pdf_detail {

// A document as qpdf reads it, over the stream it was opened from.
struct OpenDocument {
    TStream* stream = nullptr;
    std::shared_ptr<StreamInputSource> source;
    QPDF qpdf;
    bool encrypted = false;
    std::vector<QPDFObjectHandle> pages;  // read on first use
};

// Runs a qpdf call, turning qpdf's failures into SBException; throws
// win::TWorkInterrupted when the work was interrupted during the call.
void QpdfCall(const std::function<void()>& call);

}  // namespace pdf_detail
