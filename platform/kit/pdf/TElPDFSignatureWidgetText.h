#pragma once

#include <memory>
#include <string>
#include <vector>

// One custom text of a signature appearance: either a text drawn at a
// position in the appearance's font, or raw content-stream operators
// written as they stand (when RawContent is not empty).
class TElPDFSignatureWidgetText {
public:
    std::string Text;  // UTF-8
    double X = 0;
    double Y = 0;
    double FontSize = 0;
    std::string RawContent;
};

class TElPDFSignatureWidgetTextList {
public:
    // An empty entry; returns its index.
    int Add();
    // A text at x, y (points from the appearance's lower-left corner).
    int Add(const std::string& text, double x, double y, double fontSize);
    int Count() const { return static_cast<int>(texts_.size()); }
    // Index from 0 to Count() - 1; else SBException.
    TElPDFSignatureWidgetText& Texts(int index);
    const TElPDFSignatureWidgetText& Texts(int index) const;
    void Clear() { texts_.clear(); }

private:
    std::vector<TElPDFSignatureWidgetText> texts_;
};
