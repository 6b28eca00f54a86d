#pragma once

#include <cstdint>
#include <string_view>

namespace pdf_detail {

struct OpenDocument;

// The limits of ISO 32000-1 (Annex C) that every object number and count
// taken from a document, and every number the writer derives from them,
// is held to.
constexpr long long kMaxObjectNumber = 8388607;
constexpr long long kMaxGeneration = 65535;

// Throws SBException unless `number` and `generation` can name an object.
void CheckObjectNumber(long long number, long long generation);

// What lies at the start of a cross-reference section.
enum class SectionKind { kNone, kTable, kStream };
SectionKind SectionAt(std::string_view head);

// Throws SBException when a number that the document's cross-reference
// sections or page tree give lies outside the limits or the file: section
// starts and counts, generation numbers, /Size, /Prev, /XRefStm, /W,
// /Index, the numbers of cross-reference streams and the page count.
// `lastSection` is the offset that startxref gives. The walk reads each
// byte a few times at most: lines that several sections share are read
// once, and what lies past its share of the document's size is left to
// qpdf.
void CheckDocumentNumbers(OpenDocument& document, int64_t lastSection);

// The bytes of the document that the last CheckDocumentNumbers on this
// thread read.
uint64_t ScannedByLastWalk();

}  // namespace pdf_detail
