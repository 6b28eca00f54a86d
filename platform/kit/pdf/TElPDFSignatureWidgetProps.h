#pragma once

#include <memory>
#include <vector>

#include "kit/pdf/TElPDFCompositeFont.h"
#include "kit/pdf/TElPDFImage.h"
#include "kit/pdf/TElPDFSignatureWidgetText.h"

// How the appearance's background is drawn.
enum TSBPDFWidgetBackgroundStyle : int {
    pbsDefault = 0,  // a light frame around the rectangle
    pbsNoBackground = 1,
    pbsCustom = 2,  // only what the images and custom texts draw
};

// The visible appearance of a signature: a rectangle on the signature's
// page, with images and custom texts drawn in the appearance's font.
class TElPDFSignatureWidgetProps {
public:
    struct PlacedImage {
        std::unique_ptr<TElPDFImage> image;
        double x, y, width, height;  // points from the rectangle's lower-left corner
    };

    // The rectangle, in the page's default coordinates.
    int OffsetX = 0;
    int OffsetY = 0;
    int Width = 0;
    int Height = 0;

    TSBPDFWidgetBackgroundStyle BackgroundStyle = pbsDefault;
    // Annotation and field flags of the widget.
    bool Locked = false;    // the annotation cannot be moved or deleted
    bool ReadOnly = false;  // the field cannot be changed
    bool NoRotate = false;  // keeps its orientation on a rotated page
    bool Print = false;     // printed with the page
    // Sizes of the kit's own captions; this layer draws only custom texts,
    // so they are kept for the callers and not used.
    double TitleFontSize = 10.0;
    double SectionTitleFontSize = 8.0;
    double SectionTextFontSize = 8.0;
    // Flate-compresses the appearance stream.
    bool CompressWidgetData = false;

    TElPDFSignatureWidgetTextList& CustomText() { return customText_; }
    const TElPDFSignatureWidgetTextList& CustomText() const { return customText_; }

    // Takes the image; draws it at x, y with the given size in points.
    void AddImage(std::unique_ptr<TElPDFImage> image, double x, double y, double width,
                  double height);
    const std::vector<PlacedImage>& Images() const { return images_; }

    // Takes a font (the Type0 font and its descendant, in that order) or a
    // further object it refers to. The first font given is the one the
    // custom texts use.
    void AddFont(std::unique_ptr<TElPDFCustomFont> font);
    void AddFontObject(std::unique_ptr<TElPDFFontObject> object);
    const TElPDFCompositeFont* TextFont() const;

private:
    TElPDFSignatureWidgetTextList customText_;
    std::vector<PlacedImage> images_;
    std::vector<std::unique_ptr<TElPDFCustomFont>> fonts_;
    std::vector<std::unique_ptr<TElPDFFontObject>> fontObjects_;
};
