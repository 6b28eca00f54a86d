// Feeds the PDF reader documents from memory: opening, the encryption test,
// the pages and their boxes, and a signature entry closed without saving,
// as the signers walk a document before they sign it.
#include <cstddef>
#include <cstdint>

#include "kit/SBException.h"
#include "kit/net/TStream.h"
#include "kit/pdf/TElPDFDocument.h"

namespace {

constexpr int kMostPagesWalked = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    stream.Write(data, static_cast<int64_t>(size));
    stream.SetPosition(0);
    TElPDFDocument document;
    try {
        document.Open(stream);
        if (!document.Encrypted()) {
            const int pages = document.PageCount();
            for (int i = 0; i < pages && i < kMostPagesWalked; ++i) document.PageInfo(i);
            if (pages > 0) document.PageInfo(pages - 1);
            document.Signatures(document.AddSignature());
        }
        document.Close(false);
    } catch (const SBException&) {
        if (document.Opened()) document.Close(false);
    }
    return 0;
}
