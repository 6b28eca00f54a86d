#pragma once

#include <qpdf/InputSource.hh>
#include <string>
#include <vector>

#include "kit/net/TStream.h"

namespace pdf_detail {

// qpdf's input over one of the kit's streams, read through a window so that
// the parser's many small reads do not each reach the file. What it reads
// is charged to the work budget; once the work must end, the input ends.
class StreamInputSource : public InputSource {
public:
    explicit StreamInputSource(TStream& stream);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return name_; }
    // Once interrupted, the input stays at its end, so that qpdf's loops up
    // to the end of the file finish.
    qpdf_offset_t tell() override { return interrupted_ ? end_ : position_; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { position_ = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char) override {
        if (position_ > 0) --position_;
    }

private:
    // Makes the window cover position_; false at the end of the stream.
    bool Fill();

    TStream& stream_;
    std::string name_ = "PDF stream";
    qpdf_offset_t position_ = 0;
    std::vector<char> window_;
    qpdf_offset_t windowStart_ = 0;
    bool interrupted_ = false;
    qpdf_offset_t end_ = 0;  // the stream's size once interrupted
};

}  // namespace pdf_detail
