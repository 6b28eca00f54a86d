#pragma once

#include <cstdint>
#include <vector>

// Kinds of image data that an image object carries.
enum TSBPDFImageType : int {
    itRaw = 0,   // unsupported; such an image is not written
    itJPEG = 1,  // a baseline JPEG file, written as DCTDecode data
};

// An image for a signature appearance; its data is embedded unchanged.
class TElPDFImage {
public:
    TSBPDFImageType ImageType = itRaw;
    int Width = 0;   // pixels
    int Height = 0;  // pixels
    std::vector<uint8_t> Data;
};
