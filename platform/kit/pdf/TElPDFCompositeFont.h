#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The objects of one embedded composite font: a Type0 font over a
// CIDFontType2 descendant, with its system info and font descriptor. They
// are kept together because none of them is used without the others; an
// appearance that takes them writes them when the document is saved.

// Common base, so that an appearance can own any of them.
class TElPDFFontObject {
public:
    virtual ~TElPDFFontObject() = default;
};

class TElPDFCIDSystemInfo : public TElPDFFontObject {
public:
    std::string Registry;
    std::string Ordering;
    int Supplement = 0;
};

// Flags bits of a font descriptor.
inline constexpr int kPDFFontFixedPitch = 1;
inline constexpr int kPDFFontNonsymbolic = 32;
inline constexpr int kPDFFontItalic = 64;

class TElPDFCIDFontDescriptor : public TElPDFFontObject {
public:
    std::string FontName;
    int Flags = 0;
    std::array<int, 4> FontBBox{};  // llx lly urx ury
    int ItalicAngle = 0;
    int Ascent = 0;
    int Descent = 0;
    int CapHeight = 0;
    std::optional<int> XHeight;  // written only when set
    int StemV = 0;
    int MissingWidth = 0;
    std::vector<uint8_t> FontFile2;  // the TrueType program, unchanged
};

// The W array of a CID font: one width per CID, in the order added.
class TElPDFMetricW {
public:
    void Add(int cid, int width) { widths_.emplace_back(cid, width); }
    const std::vector<std::pair<int, int>>& Widths() const { return widths_; }

private:
    std::vector<std::pair<int, int>> widths_;
};

class TElPDFCustomFont : public TElPDFFontObject {
public:
    std::string BaseFont;
    std::string ResourceName;  // the name under which content streams use the font
};

class TElPDFCIDFont : public TElPDFCustomFont {
public:
    std::string Subtype = "CIDFontType2";
    const TElPDFCIDSystemInfo* CIDSystemInfo = nullptr;
    const TElPDFCIDFontDescriptor* FontDescriptor = nullptr;
    TElPDFMetricW W;
    std::vector<uint8_t> CIDToGIDMap;  // two bytes per CID, big-endian glyph index
};

class TElPDFCompositeFont : public TElPDFCustomFont {
public:
    std::string Encoding;
    const TElPDFCIDFont* DescendantFont = nullptr;
};
