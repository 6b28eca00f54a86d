#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kit/net/TStream.h"

namespace pdf_detail {

// What the trailer of the new section carries over from the document.
struct TrailerEntries {
    std::string root;  // "n g R"
    std::string info;  // "n g R", or empty
    std::string id;    // the /ID array as text, or empty
    int64_t previousXref = 0;
    bool xrefStream = false;  // the document's last section is a cross-reference stream
};

// Numbers that the document leaves free for new objects, lowest first.
using FreeNumbers = std::function<std::vector<int>()>;

// Appends objects after the end of a stream and finishes them with a
// cross-reference section (table or stream, like the document's last one)
// whose /Prev chains to the existing sections.
class IncrementalWriter {
public:
    // New objects are numbered from `nextObjectNumber` on while the numbers
    // stay within the limits of PDF, then with the numbers that
    // `freeNumbers` gives when they are first needed.
    IncrementalWriter(TStream& stream, int nextObjectNumber, FreeNumbers freeNumbers = {});

    // A fresh object number, generation 0; throws SBException when the
    // document leaves none within the limits.
    int NewObjectNumber();

    // Writes "number generation obj", the body and "endobj".
    void WriteObject(int number, int generation, std::string_view body);
    // The same in pieces: BeginObject, any number of Write, EndObject.
    void BeginObject(int number, int generation);
    void Write(std::string_view bytes);
    void EndObject() { Write("\nendobj\n"); }
    // A stream object; `dictionaryEntries` go into its dictionary beside
    // /Length (and /Filter when compressed).
    void WriteStream(int number, std::string_view dictionaryEntries, const uint8_t* data,
                     size_t size, bool compress);

    // Offset in the stream of the next byte written.
    int64_t Offset() const { return base_ + static_cast<int64_t>(written_); }
    // Writes the pending bytes.
    void Flush();

    // Writes the cross-reference section, the trailer and %%EOF.
    void Finish(const TrailerEntries& trailer);

private:
    void WriteTable(const TrailerEntries& trailer);
    void WriteXrefStream(const TrailerEntries& trailer, int64_t sectionOffset);

    TStream& stream_;
    int64_t base_;
    size_t written_ = 0;
    std::string pending_;
    int nextObjectNumber_;
    FreeNumbers freeNumbers_;  // empty once called
    std::vector<int> free_;    // read on first use
    size_t reused_ = 0;
    std::map<int, std::pair<int, int64_t>> offsets_;  // number -> generation, offset
};

// The Flate (zlib) form of `size` bytes.
std::vector<uint8_t> Deflate(const uint8_t* data, size_t size);

}  // namespace pdf_detail
