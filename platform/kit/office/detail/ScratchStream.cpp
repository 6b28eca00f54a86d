#include "ScratchStream.h"

#include <vector>

#include "kit/SBException.h"
#include "win/system/WorkBudget.h"

namespace office_detail {
namespace {

// Well under a megabyte: the agent maps larger blocks afresh for each
// call, and their page faults cost more than the extra reads.
constexpr size_t kCopyPiece = 64 * 1024;

}  // namespace

void CopyStream(TStream& source, TStream& target) {
    source.SetPosition(0);
    target.SetPosition(0);
    std::vector<char> piece(kCopyPiece);
    int64_t copied = 0;
    for (;;) {
        const int64_t count = source.Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (count <= 0) break;
        win::CheckForInterrupts(static_cast<uint64_t>(count));
        if (target.Write(piece.data(), count) != count)
            throw SBException("Cannot write the document");
        copied += count;
    }
    target.SetSize(copied);
}

}  // namespace office_detail
