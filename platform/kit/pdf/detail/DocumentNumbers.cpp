#include "kit/pdf/detail/DocumentNumbers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <qpdf/QPDFTokenizer.hh>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/SBException.h"
#include "kit/pdf/detail/OpenDocument.h"
#include "win/system/WorkBudget.h"

namespace pdf_detail {

namespace {

// A value far above every limit, for numbers too long to hold.
constexpr long long kTooLarge = 1LL << 62;
constexpr size_t kHeadSize = 64;
constexpr size_t kLineSize = 128;
// The widest field of a cross-reference stream that a 64-bit offset needs.
constexpr long long kMaxFieldWidth = 8;

[[noreturn]] void Refuse(const std::string& what) {
    throw SBException("the document's " + what + " lies outside the limits of PDF");
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

// Decimal digits at `at`, as a number capped at kTooLarge; false when there
// are none.
bool ReadNumber(std::string_view text, size_t& at, long long& value) {
    const size_t start = at;
    value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value >= kTooLarge / 10 ? kTooLarge : value * 10 + (text[at] - '0');
    }
    return at > start;
}

// A token that is a whole decimal number.
bool WholeNumber(std::string_view token, long long& value) {
    size_t at = 0;
    return ReadNumber(token, at, value) && at == token.size();
}

void SkipSpaces(std::string_view text, size_t& at) {
    while (at < text.size() && IsSpace(text[at])) ++at;
}

// "number generation obj" at the start of `head`; `end` is just after "obj".
bool ObjectHeader(std::string_view head, long long& number, long long& generation, size_t& end) {
    size_t at = 0;
    SkipSpaces(head, at);
    if (!ReadNumber(head, at, number) || at >= head.size() || !IsSpace(head[at])) return false;
    SkipSpaces(head, at);
    if (!ReadNumber(head, at, generation) || at >= head.size() || !IsSpace(head[at])) return false;
    SkipSpaces(head, at);
    if (head.substr(at, 3) != "obj") return false;
    end = at + 3;
    return true;
}

void CheckRange(long long start, long long count, const char* what) {
    if (start < 0 || count < 0 || start > kMaxObjectNumber + 1 ||
        count > kMaxObjectNumber + 1 - start) {
        Refuse(what);
    }
}

bool IsIntegerOutside(QPDFObjectHandle value, long long low, long long high) {
    return value.isInteger() && (value.getIntValue() < low || value.getIntValue() > high);
}

// Up to four words of a line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (words.size() < 4) {
        SkipSpaces(line, at);
        if (at >= line.size()) break;
        const size_t start = at;
        while (at < line.size() && !IsSpace(line[at])) ++at;
        words.push_back(line.substr(start, at - start));
    }
    return words;
}

// What the last walk on this thread read, also when it refused the document.
thread_local uint64_t LastWalkScanned = 0;

// The walk over the cross-reference sections. Sections may overlap (a
// hostile file sends the walk into the same run of lines from many
// offsets), so what a table's lines lead to is kept by where they start,
// each trailer is read once, and all reading ends at a share of the
// document's size: what the walk does not reach is left to qpdf, as are
// offsets where no section starts.
class Walk {
public:
    explicit Walk(OpenDocument& document)
        : document_(document),
          size_(document.stream->Size()),
          share_(kScanShare * static_cast<uint64_t>(size_) + kFreeScan) {}
    ~Walk() { LastWalkScanned = scanned_; }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void Run(int64_t lastSection);

    // Counts bytes read; false once the walk has read its share.
    bool Charge(uint64_t bytes) {
        scanned_ += bytes;
        unchecked_ += bytes;
        if (unchecked_ >= kCheckInterval) CheckInterrupts();
        return scanned_ <= share_;
    }
    void CheckInterrupts() {
        const uint64_t units = unchecked_;
        unchecked_ = 0;
        win::CheckForInterrupts(units);
    }

private:
    // What the lines of a table lead to from a line start on: the offset
    // just after "trailer", or kNoTrailer.
    static constexpr int64_t kNoTrailer = -1;
    struct Lines {
        int64_t last;  // the last line start that leads there
        int64_t trailer;
    };

    std::string Head(int64_t offset);
    QPDFObjectHandle ParseObjectAt(int64_t offset);
    int64_t TableTrailer(int64_t offset, const std::string& head);
    QPDFObjectHandle CheckStream(int64_t offset, const std::string& head);

    // The share: each byte a few times (every section's head is read
    // whole, every trailer parsed), a little more for tiny documents.
    static constexpr uint64_t kScanShare = 4;
    static constexpr uint64_t kFreeScan = 64 * 1024;
    static constexpr uint64_t kCheckInterval = 64 * 1024;

    OpenDocument& document_;
    const int64_t size_;
    const uint64_t share_;
    uint64_t scanned_ = 0;
    uint64_t unchecked_ = 0;
    std::map<int64_t, Lines> lines_;  // by the first line start
    std::set<int64_t> trailers_;
};

// The lines of the document from an offset, read in blocks that grow while
// the lines go on; each line is cut to kLineSize bytes, and line ends and
// empty lines are skipped.
class LineReader {
public:
    // `known` holds the bytes at `offset` that the walk has read already.
    LineReader(InputSource& source, qpdf_offset_t offset, std::string known, Walk& walk)
        : source_(source), walk_(walk), blockStart_(offset), block_(std::move(known)) {}

    // Skips line ends; the offset of the next line, or -1 at the end of the
    // document or of the walk's share. `afterLineEnd` says whether a line
    // end comes before it (the reader may start inside a line).
    qpdf_offset_t NextLine(bool& afterLineEnd) {
        afterLineEnd = started_;
        started_ = true;
        for (int c = Peek(); c == '\r' || c == '\n'; c = Peek()) {
            ++at_;
            afterLineEnd = true;
        }
        if (Peek() < 0) return -1;
        return blockStart_ + static_cast<qpdf_offset_t>(at_);
    }

    // The line at the offset that NextLine gave; false when the walk's
    // share ends inside it.
    bool ReadLine(std::string& line) {
        line.clear();
        int c = Peek();
        for (; c >= 0 && c != '\r' && c != '\n'; c = Peek()) {
            if (line.size() < kLineSize) line += static_cast<char>(c);
            ++at_;
        }
        return !exhausted_;
    }

private:
    static constexpr size_t kLargestBlock = 16 * 1024;

    int Peek() {
        if (at_ == block_.size()) {
            if (exhausted_) return -1;
            blockStart_ += static_cast<qpdf_offset_t>(block_.size());
            const size_t want = std::min(kLargestBlock, std::max(kHeadSize, 2 * block_.size()));
            block_.resize(want);
            source_.seek(blockStart_, SEEK_SET);
            block_.resize(source_.read(block_.data(), block_.size()));
            at_ = 0;
            exhausted_ = !walk_.Charge(block_.size());
            if (block_.empty()) return -1;
        }
        return static_cast<unsigned char>(block_[at_]);
    }

    InputSource& source_;
    Walk& walk_;
    qpdf_offset_t blockStart_;
    std::string block_;
    size_t at_ = 0;
    bool started_ = false;
    bool exhausted_ = false;
};

std::string Walk::Head(int64_t offset) {
    std::string head(kHeadSize, '\0');
    document_.source->seek(offset, SEEK_SET);
    head.resize(document_.source->read(head.data(), head.size()));
    Charge(head.size());
    return head;
}

// The object that starts at `offset`; null when it cannot be read (qpdf
// then rebuilt the cross-reference itself).
QPDFObjectHandle Walk::ParseObjectAt(int64_t offset) {
    InputSource& source = *document_.source;
    source.seek(offset, SEEK_SET);
    QPDFObjectHandle object;
    try {
        QPDFTokenizer tokenizer;
        bool empty = false;
        object = QPDFObjectHandle::parse(document_.source, "cross-reference section", tokenizer,
                                         empty, nullptr, &document_.qpdf);
    } catch (const std::exception&) {
        // The source ends the parse early when the work is interrupted.
        win::ThrowIfInterrupted();
        object = QPDFObjectHandle::newNull();
    }
    const qpdf_offset_t end = source.tell();
    return Charge(static_cast<uint64_t>(std::max<qpdf_offset_t>(end - offset, 0)))
               ? object
               : QPDFObjectHandle::newNull();
}

// Checks the entries of the cross-reference table at `offset`; returns the
// offset just after the "trailer" that ends it, or kNoTrailer when its lines
// are no table (qpdf rebuilt it) or the walk's share ends.
int64_t Walk::TableTrailer(int64_t offset, const std::string& head) {
    LineReader reader(*document_.source, offset + 4, head.substr(4), *this);  // after "xref"
    std::string line;
    int64_t first = -1;  // the first line start that these lines lead from
    int64_t last = -1;
    int64_t trailer = kNoTrailer;
    for (;;) {
        bool afterLineEnd = false;
        const int64_t start = reader.NextLine(afterLineEnd);
        if (start < 0) break;
        if (afterLineEnd) {
            // Lines read before from a line start on lead where they led.
            auto known = lines_.upper_bound(start);
            if (known != lines_.begin() && start <= (--known)->second.last) {
                trailer = known->second.trailer;
                break;
            }
            if (first < 0) first = start;
            last = start;
        }
        if (!reader.ReadLine(line)) return kNoTrailer;
        const size_t keyword = line.find("trailer");
        if (keyword != std::string::npos) {
            trailer = start + static_cast<int64_t>(keyword) + 7;
            break;
        }
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        long long number = 0, second = 0;
        if (words.size() < 2 || !WholeNumber(words[0], number) || !WholeNumber(words[1], second)) {
            break;  // qpdf rebuilt the table
        }
        if (words.size() == 2) {
            CheckRange(number, second, "cross-reference subsection");
        } else if (words[2] == "n" || words[2] == "f") {
            if (second > kMaxGeneration) Refuse("generation number");
        } else {
            break;
        }
    }
    if (scanned_ > share_) return kNoTrailer;
    if (first >= 0) lines_[first] = {last, trailer};
    return trailer;
}

// The dictionary of a cross-reference stream, its own number and its
// field widths and subsections checked.
QPDFObjectHandle Walk::CheckStream(int64_t offset, const std::string& head) {
    long long number = 0, generation = 0;
    size_t end = 0;
    if (!ObjectHeader(head, number, generation, end)) return QPDFObjectHandle::newNull();
    CheckObjectNumber(number, generation);
    QPDFObjectHandle dictionary = ParseObjectAt(offset + static_cast<int64_t>(end));
    if (!dictionary.isDictionary()) return QPDFObjectHandle::newNull();
    QPDFObjectHandle widths = dictionary.getKey("/W");
    if (widths.isArray()) {
        for (QPDFObjectHandle width : widths.getArrayAsVector()) {
            if (IsIntegerOutside(width, 0, kMaxFieldWidth)) Refuse("cross-reference field width");
        }
    }
    QPDFObjectHandle index = dictionary.getKey("/Index");
    if (index.isArray()) {
        std::vector<QPDFObjectHandle> items = index.getArrayAsVector();
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            if (items[i].isInteger() && items[i + 1].isInteger()) {
                CheckRange(items[i].getIntValue(), items[i + 1].getIntValue(),
                           "cross-reference subsection");
            }
        }
    }
    return dictionary;
}

void Walk::Run(int64_t lastSection) {
    std::set<int64_t> seen;
    std::vector<int64_t> pending{lastSection};
    while (!pending.empty() && scanned_ <= share_) {
        const int64_t offset = pending.back();
        pending.pop_back();
        if (offset < 0 || offset >= size_) Refuse("cross-reference offset");
        if (!seen.insert(offset).second) continue;
        CheckInterrupts();
        QPDFObjectHandle trailer;
        const std::string head = Head(offset);
        switch (SectionAt(head)) {
            case SectionKind::kTable: {
                const int64_t at = TableTrailer(offset, head);
                // A trailer that other sections end at gave its offsets already.
                if (at == kNoTrailer || !trailers_.insert(at).second) continue;
                trailer = ParseObjectAt(at);
                break;
            }
            case SectionKind::kStream:
                trailer = CheckStream(offset, head);
                break;
            case SectionKind::kNone:
                continue;  // qpdf rebuilt what it did not find
        }
        if (!trailer.isDictionary()) continue;
        if (IsIntegerOutside(trailer.getKey("/Size"), 0, kMaxObjectNumber + 1)) Refuse("/Size");
        for (const char* key : {"/Prev", "/XRefStm"}) {
            QPDFObjectHandle next = trailer.getKey(key);
            if (next.isInteger()) pending.push_back(next.getIntValue());
        }
    }
    CheckInterrupts();
}

}  // namespace

void CheckObjectNumber(long long number, long long generation) {
    if (number < 1 || number > kMaxObjectNumber) Refuse("object number");
    if (generation < 0 || generation > kMaxGeneration) Refuse("generation number");
}

SectionKind SectionAt(std::string_view head) {
    if (head.substr(0, 4) == "xref") return SectionKind::kTable;
    long long number = 0, generation = 0;
    size_t end = 0;
    return ObjectHeader(head, number, generation, end) ? SectionKind::kStream : SectionKind::kNone;
}

uint64_t ScannedByLastWalk() { return LastWalkScanned; }

void CheckDocumentNumbers(OpenDocument& document, int64_t lastSection) {
    Walk(document).Run(lastSection);
    QPDFObjectHandle pages = document.qpdf.getRoot().getKey("/Pages");
    if (pages.isDictionary() && IsIntegerOutside(pages.getKey("/Count"), 0, kMaxObjectNumber)) {
        Refuse("page count");
    }
}

}  // namespace pdf_detail
