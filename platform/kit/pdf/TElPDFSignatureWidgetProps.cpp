/*
 * Keeps the parts of a signature appearance: an indexed list of custom texts, plus owned images
 * with their placement, fonts and further font objects. Text indexes are checked, and the first
 * font added serves as the text font.
 */
#include "kit/pdf/TElPDFSignatureWidgetProps.h"

#include "kit/SBException.h"

// The new entry is the last one, so after two earlier adds this returns 2.
int TElPDFSignatureWidgetTextList::Add() {
    texts_.emplace_back();
    return Count() - 1;
}

int TElPDFSignatureWidgetTextList::Add(const std::string& text, double x, double y,
                                       double fontSize) {
    TElPDFSignatureWidgetText entry;
    entry.Text = text;
    entry.X = x;
    entry.Y = y;
    entry.FontSize = fontSize;
    texts_.push_back(std::move(entry));
    return Count() - 1;
}

// A negative or past-the-end index throws instead of reading outside the vector.
TElPDFSignatureWidgetText& TElPDFSignatureWidgetTextList::Texts(int index) {
    if (index < 0 || index >= Count()) throw SBException("no custom text at that index");
    return texts_[static_cast<size_t>(index)];
}

const TElPDFSignatureWidgetText& TElPDFSignatureWidgetTextList::Texts(int index) const {
    if (index < 0 || index >= Count()) throw SBException("no custom text at that index");
    return texts_[static_cast<size_t>(index)];
}

void TElPDFSignatureWidgetProps::AddImage(std::unique_ptr<TElPDFImage> image, double x, double y,
                                          double width, double height) {
    images_.push_back({std::move(image), x, y, width, height});
}

void TElPDFSignatureWidgetProps::AddFont(std::unique_ptr<TElPDFCustomFont> font) {
    fonts_.push_back(std::move(font));
}

void TElPDFSignatureWidgetProps::AddFontObject(std::unique_ptr<TElPDFFontObject> object) {
    fontObjects_.push_back(std::move(object));
}

// A first font that is not a TElPDFCompositeFont makes dynamic_cast yield null, as with no fonts,
// and the appearance writer then uses its standard font.
const TElPDFCompositeFont* TElPDFSignatureWidgetProps::TextFont() const {
    if (fonts_.empty()) return nullptr;
    return dynamic_cast<const TElPDFCompositeFont*>(fonts_.front().get());
}
