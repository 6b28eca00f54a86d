#include "ScratchStream.h"

#include <filesystem>
#include <vector>

#include "kit/SBException.h"

namespace office_detail {
namespace {

constexpr size_t kCopyPiece = 1 << 20;

}  // namespace

std::unique_ptr<TStream> ScratchStreamBeside(const TStream& beside) {
    if (const auto* file = dynamic_cast<const TFileStream*>(&beside)) {
        const std::filesystem::path folder = std::filesystem::path(file->FileName()).parent_path();
        return TFileStream::CreateUnnamed(folder.empty() ? "." : folder.string());
    }
    return std::make_unique<TMemoryStream>();
}

void CopyStream(TStream& source, TStream& target) {
    source.SetPosition(0);
    target.SetPosition(0);
    std::vector<char> piece(kCopyPiece);
    int64_t copied = 0;
    for (;;) {
        const int64_t count = source.Read(piece.data(), static_cast<int64_t>(piece.size()));
        if (count <= 0) break;
        if (target.Write(piece.data(), count) != count)
            throw SBException("Cannot write the document");
        copied += count;
    }
    if (target.Size() <= copied) return;
    if (auto* file = dynamic_cast<TFileStream*>(&target)) {
        file->SetSize(copied);
    } else if (auto* memory = dynamic_cast<TMemoryStream*>(&target)) {
        // A memory stream cannot shrink: it starts again and takes the
        // whole content anew.
        memory->Clear();
        CopyStream(source, *memory);
    } else {
        throw SBException("Cannot shorten the document");
    }
}

}  // namespace office_detail
