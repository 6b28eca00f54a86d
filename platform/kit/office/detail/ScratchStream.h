#pragma once

#include <memory>

#include "kit/net/TStream.h"

namespace office_detail {

// A stream for writing a new version of `beside` before it replaces the
// old: for a file stream, a file without a name in the same folder (gone
// when the stream is), for any other stream, a memory stream. SBException
// when no such file can be made.
std::unique_ptr<TStream> ScratchStreamBeside(const TStream& beside);

// Replaces the content of `target` with that of `source`, from the start of
// both, in pieces; `target` ends where `source` does. SBException when a
// read or write fails or `target` cannot be shortened.
void CopyStream(TStream& source, TStream& target);

}  // namespace office_detail
