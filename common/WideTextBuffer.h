#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A UTF-16 text with a fixed room counted in units, terminator included, so
// it holds at most capacity - 1 units. Writers replace the whole text; a
// longer value is cut to the room.
class TWideTextBuffer {
public:
    explicit TWideTextBuffer(size_t capacity) : capacity_(capacity) {}

    size_t Capacity() const { return capacity_; }
    std::u16string_view Text() const { return text_; }
    bool Empty() const { return text_.empty(); }

    void Set(std::u16string_view text) { text_.assign(text.substr(0, MaxLength())); }
    void Clear() { text_.clear(); }

    // Replaces the room by a larger or smaller one; the text is cut to fit.
    void Resize(size_t capacity) {
        capacity_ = capacity;
        if (text_.size() > MaxLength()) text_.resize(MaxLength());
    }

private:
    size_t MaxLength() const { return capacity_ == 0 ? 0 : capacity_ - 1; }

    size_t capacity_;
    std::u16string text_;
};
