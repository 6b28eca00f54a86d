/*
 * Writes a signature appearance as a Form XObject through an IncrementalWriter. The font objects
 * come first: either an embedded Type0 font with its descendant, descriptor, system info and font
 * program, or a standard Helvetica. Next comes one image XObject per JPEG image, then the content
 * stream that draws the frame, the images and the texts. Writing the dependent objects first means
 * their references are known when the form's resource dictionary is built, and WriteAppearance
 * returns the form's reference. AppearanceContent builds only the operators, from the font kind
 * and resource name that WriteAppearance chooses. Image names Im<i> use the position in the image
 * list, so content and resources agree even when non-JPEG images are skipped.
 */
#include "kit/pdf/detail/AppearanceWriter.h"

#include "kit/pdf/detail/PdfSyntax.h"

namespace pdf_detail {

namespace {

// Resource name used when there is no text font or its ResourceName is empty.
constexpr char kDefaultFontResource[] = "T1_0";

std::string Ref(int number) { return std::to_string(number) + " 0 R"; }

// Number of colour components of a JPEG, from its start-of-frame segment.
int JpegComponents(const std::vector<uint8_t>& data) {
    // Looks for a marker FF Cx other than C4, C8 and CC, which are not frame headers. The
    // component count lies 9 bytes after the FF: marker 2, length 2, precision 1, height 2, width
    // 2. Starting at 2 skips the first marker, and i + 9 < size keeps that byte in range; with no
    // frame found, 3 (RGB) is assumed.
    for (size_t i = 2; i + 9 < data.size(); ++i) {
        const uint8_t marker = data[i + 1];
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (data[i] == 0xFF && startOfFrame) return data[i + 9];
    }
    return 3;
}

std::string ColourSpace(int components) {
    if (components == 1) return "/DeviceGray";
    // For four components, the Decode array inverts each one.
    if (components == 4) return "/DeviceCMYK /Decode [1 0 1 0 1 0 1 0]";
    return "/DeviceRGB";
}

// The two-byte code of each character (its code point), or the one-byte
// code of the characters of Latin-1 with "?" for the others.
std::string ShownText(const std::string& utf8, bool compositeFont) {
    std::string codes;
    for (char32_t c : CodePoints(utf8)) {
        if (compositeFont) {
            // Code points above FFFF become code 0000, since two bytes cannot hold them; U+00E9
            // gives "00E9". Without a composite font, U+00E9 gives "E9" and U+4E2D gives "3F".
            const uint8_t unit[2] = {static_cast<uint8_t>(c > 0xFFFF ? 0 : c >> 8),
                                     static_cast<uint8_t>(c > 0xFFFF ? 0 : c)};
            codes += Hex(unit, 2);
        } else {
            const uint8_t byte = c <= 0xFF ? static_cast<uint8_t>(c) : '?';
            codes += Hex(&byte, 1);
        }
    }
    return "<" + codes + ">";
}

std::string WriteDescriptor(IncrementalWriter& writer, const TElPDFCIDFontDescriptor& d) {
    std::string entries = "/Type /FontDescriptor /FontName " + Name(d.FontName) + " /Flags " +
                          std::to_string(d.Flags) + " /FontBBox [";
    for (int value : d.FontBBox) entries += std::to_string(value) + " ";
    // Overwrites the space after the last value with the closing bracket.
    entries.back() = ']';
    entries += " /ItalicAngle " + std::to_string(d.ItalicAngle) + " /Ascent " +
               std::to_string(d.Ascent) + " /Descent " + std::to_string(d.Descent) +
               " /CapHeight " + std::to_string(d.CapHeight) + " /StemV " + std::to_string(d.StemV) +
               " /MissingWidth " + std::to_string(d.MissingWidth);
    if (d.XHeight) entries += " /XHeight " + std::to_string(*d.XHeight);
    // Writes the font program as its own stream with /Length1 set to the unembedded size; the
    // final argument requests compression, as CompressWidgetData does for the form.
    if (!d.FontFile2.empty()) {
        const int program = writer.NewObjectNumber();
        writer.WriteStream(program, "/Length1 " + std::to_string(d.FontFile2.size()),
                           d.FontFile2.data(), d.FontFile2.size(), true);
        entries += " /FontFile2 " + Ref(program);
    }
    const int number = writer.NewObjectNumber();
    writer.WriteObject(number, 0, "<< " + entries + " >>");
    return Ref(number);
}

std::string WriteSystemInfo(IncrementalWriter& writer, const TElPDFCIDSystemInfo& info) {
    const int number = writer.NewObjectNumber();
    writer.WriteObject(number, 0,
                       "<< /Registry " + LiteralString(info.Registry) + " /Ordering " +
                           LiteralString(info.Ordering) + " /Supplement " +
                           std::to_string(info.Supplement) + " >>");
    return Ref(number);
}

std::string WriteCidFont(IncrementalWriter& writer, const TElPDFCIDFont& font) {
    std::string entries =
        "/Type /Font /Subtype " + Name(font.Subtype) + " /BaseFont " + Name(font.BaseFont);
    if (font.CIDSystemInfo) {
        entries += " /CIDSystemInfo " + WriteSystemInfo(writer, *font.CIDSystemInfo);
    }
    if (font.FontDescriptor) {
        entries += " /FontDescriptor " + WriteDescriptor(writer, *font.FontDescriptor);
    }
    if (!font.W.Widths().empty()) {
        entries += " /W [";
        // Each CID gets a one-element width array: {3: 500, 5: 600} gives "/W [3 [500] 5 [600]]".
        for (const auto& [cid, width] : font.W.Widths()) {
            entries += std::to_string(cid) + " [" + std::to_string(width) + "] ";
        }
        entries.back() = ']';
    }
    if (!font.CIDToGIDMap.empty()) {
        const int map = writer.NewObjectNumber();
        writer.WriteStream(map, "", font.CIDToGIDMap.data(), font.CIDToGIDMap.size(), true);
        entries += " /CIDToGIDMap " + Ref(map);
    }
    const int number = writer.NewObjectNumber();
    writer.WriteObject(number, 0, "<< " + entries + " >>");
    return Ref(number);
}

std::string WriteCompositeFont(IncrementalWriter& writer, const TElPDFCompositeFont& font) {
    std::string entries = "/Type /Font /Subtype /Type0 /BaseFont " + Name(font.BaseFont) +
                          " /Encoding " +
                          Name(font.Encoding.empty() ? "Identity-H" : font.Encoding);
    if (font.DescendantFont) {
        entries += " /DescendantFonts [" + WriteCidFont(writer, *font.DescendantFont) + "]";
    }
    const int number = writer.NewObjectNumber();
    writer.WriteObject(number, 0, "<< " + entries + " >>");
    return Ref(number);
}

// Without an embedded font the texts fall back to a standard font.
std::string WriteStandardFont(IncrementalWriter& writer) {
    const int number = writer.NewObjectNumber();
    writer.WriteObject(number, 0,
                       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding "
                       "/WinAnsiEncoding >>");
    return Ref(number);
}

std::string ImageName(size_t index) { return "Im" + std::to_string(index); }

}  // namespace

std::string AppearanceContent(const TElPDFSignatureWidgetProps& props, bool compositeFont,
                              const std::string& fontResource) {
    std::string content;
    // The frame is drawn only in the default style with a positive size. The 0.25 inset and the
    // 0.5 reduction keep a 0.5-point line inside the box: a width of 100 strokes from 0.25 to
    // 99.75.
    if (props.BackgroundStyle == pbsDefault && props.Width > 0 && props.Height > 0) {
        content += "q 0.5 G 0.5 w 0.25 0.25 " + Number(props.Width - 0.5) + " " +
                   Number(props.Height - 0.5) + " re S Q\n";
    }
    const auto& images = props.Images();
    for (size_t i = 0; i < images.size(); ++i) {
        // Non-JPEG images are skipped here as in WriteAppearance, while `i` still counts them, so
        // the names match.
        if (images[i].image->ImageType != itJPEG) continue;
        // cm maps the unit square to the placed rectangle: 50 by 20 at (10, 5) gives "q 50 0 0 20
        // 10 5 cm /Im0 Do Q".
        content += "q " + Number(images[i].width) + " 0 0 " + Number(images[i].height) + " " +
                   Number(images[i].x) + " " + Number(images[i].y) + " cm /" + ImageName(i) +
                   " Do Q\n";
    }
    const TElPDFSignatureWidgetTextList& texts = props.CustomText();
    for (int i = 0; i < texts.Count(); ++i) {
        const TElPDFSignatureWidgetText& text = texts.Texts(i);
        // RawContent takes precedence over Text and is appended as it stands, with no newline
        // added.
        if (!text.RawContent.empty()) {
            content += text.RawContent;
        } else if (!text.Text.empty()) {
            content += "BT " + Name(fontResource) + " " + Number(text.FontSize) + " Tf " +
                       Number(text.X) + " " + Number(text.Y) + " Td " +
                       ShownText(text.Text, compositeFont) + " Tj ET\n";
        }
    }
    return content;
}

std::string WriteAppearance(IncrementalWriter& writer, const TElPDFSignatureWidgetProps& props) {
    const TElPDFCompositeFont* font = props.TextFont();
    std::string fontResource = kDefaultFontResource;
    if (font && !font->ResourceName.empty()) fontResource = font->ResourceName;
    // The font object is written even when no text uses it.
    const std::string fontRef =
        font ? WriteCompositeFont(writer, *font) : WriteStandardFont(writer);

    std::string xobjects;
    const auto& images = props.Images();
    for (size_t i = 0; i < images.size(); ++i) {
        const TElPDFImage& image = *images[i].image;
        if (image.ImageType != itJPEG) continue;
        const int number = writer.NewObjectNumber();
        writer.WriteStream(number,
                           "/Type /XObject /Subtype /Image /Width " + std::to_string(image.Width) +
                               " /Height " + std::to_string(image.Height) + " /ColorSpace " +
                               ColourSpace(JpegComponents(image.Data)) +
                               " /BitsPerComponent 8 /Filter /DCTDecode",
                           image.Data.data(), image.Data.size(), false);
        // Each entry ends with a space, so the closing ">>" can follow directly.
        xobjects += Name(ImageName(i)) + " " + Ref(number) + " ";
    }

    const std::string content = AppearanceContent(props, font != nullptr, fontResource);
    std::string resources = "/Font << " + Name(fontResource) + " " + fontRef + " >>";
    if (!xobjects.empty()) resources += " /XObject << " + xobjects + ">>";
    const int number = writer.NewObjectNumber();
    // The BBox uses the integer Width and Height, so content coordinates are measured from the
    // rectangle's lower-left corner.
    writer.WriteStream(
        number,
        "/Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(props.Width) + " " +
            std::to_string(props.Height) + "] /Resources << " + resources + " >>",
        reinterpret_cast<const uint8_t*>(content.data()), content.size(), props.CompressWidgetData);
    return Ref(number);
}

}  // namespace pdf_detail
