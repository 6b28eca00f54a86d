#include "kit/pdf/detail/StreamInputSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <qpdf/QPDFExc.hh>

#include "win/system/WorkBudget.h"

namespace pdf_detail {

namespace {
constexpr size_t kFirstWindow = 4 * 1024;
constexpr size_t kLargestWindow = 64 * 1024;
}  // namespace

StreamInputSource::StreamInputSource(TStream& stream) : stream_(stream) {}

bool StreamInputSource::Fill() {
    if (interrupted_) return false;
    const qpdf_offset_t windowEnd = windowStart_ + static_cast<qpdf_offset_t>(window_.size());
    if (position_ >= windowStart_ && position_ < windowEnd) return true;
    // Reading on from the window doubles it; a jump elsewhere starts small,
    // so that many scattered reads do not each read a whole window.
    const bool onward = position_ == windowEnd && !window_.empty();
    window_.resize(onward ? std::min(kLargestWindow, 2 * window_.size()) : kFirstWindow);
    stream_.SetPosition(position_);
    const int64_t got = stream_.Read(window_.data(), static_cast<int64_t>(window_.size()));
    window_.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    windowStart_ = position_;
    // qpdf takes any exception from its input for damage and goes on, so an
    // interrupted read ends the input instead; our frames throw after qpdf
    // returns.
    if (win::PollInterrupts(window_.size()) != win::TInterruptReason::None) {
        interrupted_ = true;
        end_ = std::max<qpdf_offset_t>(stream_.Size(), position_);
        window_.clear();
        return false;
    }
    return got > 0;
}

size_t StreamInputSource::read(char* buffer, size_t length) {
    last_offset = tell();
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
    if (whence == SEEK_CUR) base = tell();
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
    return tell();
}

}  // namespace pdf_detail
