#pragma once

#include <cstdint>
#include <string>

// Small readings of names and binary records shared by the office layer.

namespace office_detail {

inline bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The little-endian 16-bit value at `offset`; 0 past the end.
inline uint16_t Word16(const std::string& bytes, size_t offset) {
    if (offset + 2 > bytes.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                                 static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// An ASCII letter or digit, whatever the process locale.
inline bool IsAsciiAlphanumeric(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace office_detail
