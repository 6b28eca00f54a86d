#include "kit/pdf/detail/StreamInputSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <qpdf/QPDFExc.hh>

namespace pdf_detail {

namespace {
constexpr size_t kWindowSize = 64 * 1024;
}

StreamInputSource::StreamInputSource(TStream& stream) : stream_(stream) {}

bool StreamInputSource::Fill() {
    const qpdf_offset_t windowEnd = windowStart_ + static_cast<qpdf_offset_t>(window_.size());
    if (position_ >= windowStart_ && position_ < windowEnd) return true;
    window_.resize(kWindowSize);
    stream_.SetPosition(position_);
    const int64_t got = stream_.Read(window_.data(), static_cast<int64_t>(window_.size()));
    window_.resize(static_cast<size_t>(got));
    windowStart_ = position_;
    return got > 0;
}

size_t StreamInputSource::read(char* buffer, size_t length) {
    last_offset = position_;
    size_t done = 0;
    while (done < length && Fill()) {
        const size_t at = static_cast<size_t>(position_ - windowStart_);
        const size_t count = std::min(length - done, window_.size() - at);
        std::memcpy(buffer + done, window_.data() + at, count);
        done += count;
        position_ += static_cast<qpdf_offset_t>(count);
    }
    return done;
}

void StreamInputSource::seek(qpdf_offset_t offset, int whence) {
    qpdf_offset_t base = 0;
    if (whence == SEEK_CUR) base = position_;
    if (whence == SEEK_END) base = stream_.Size();
    if (base + offset < 0) {
        throw QPDFExc(qpdf_e_system, name_, "", 0, "seek before the start of the stream");
    }
    position_ = base + offset;
}

qpdf_offset_t StreamInputSource::findAndSkipNextEOL() {
    // Moves past the next run of CR and LF; returns where the run starts.
    char c = 0;
    while (read(&c, 1) == 1) {
        if (c == '\r' || c == '\n') {
            const qpdf_offset_t eol = position_ - 1;
            while (read(&c, 1) == 1) {
                if (c != '\r' && c != '\n') {
                    --position_;
                    break;
                }
            }
            return eol;
        }
    }
    return position_;
}

}  // namespace pdf_detail
