/*
 * Converts bytes in a named charset to UTF-16 through iconv, asking iconv for UTF-16LE and
 * assembling code units from its output bytes, and reports the locale's charset name for callers
 * to pass in.
 */
#include "clients/http/detail/TextDecoder.h"

#include <iconv.h>
#include <langinfo.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace http_detail {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

struct IconvCloser {
    void operator()(iconv_t handle) const { iconv_close(handle); }
};
using Iconv = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

void AppendUtf16Le(std::u16string& out, const char* bytes, size_t count) {
    // Each unit is read low byte first; a trailing odd byte is dropped.
    for (size_t i = 0; i + 1 < count; i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(low | (high << 8)));
    }
}

}  // namespace

std::optional<std::u16string> DecodeText(std::string_view bytes, const char* charset) {
    const iconv_t opened = iconv_open("UTF-16LE", charset);
    if (opened == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    const Iconv converter(opened);

    // Everything from the first zero byte on is dropped, and the rest is copied because iconv
    // takes a mutable input pointer.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    size_t inLeft = input.size();
    std::u16string result;
    std::array<char, 4096> output;
    while (inLeft > 0) {
        char* out = output.data();
        size_t outLeft = output.size();
        const size_t done = iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        // errno is read right after iconv, before any other call can run.
        const int error = errno;
        AppendUtf16Le(result, output.data(), output.size() - outLeft);
        // Success means all input was consumed; E2BIG only means the 4096-byte buffer filled, so
        // the loop goes round again with an empty buffer.
        if (done != static_cast<size_t>(-1)) break;
        if (error == E2BIG) continue;
        // An undefined sequence (EILSEQ) or one cut off at the end (EINVAL):
        // one replacement character for its first byte, then go on.
        result.push_back(kReplacement);
        ++in;
        --inLeft;
    }
    // A charset with shift states may still owe its closing sequence.
    char* out = output.data();
    size_t outLeft = output.size();
    // Null input asks iconv to write its reset sequence into the buffer.
    iconv(converter.get(), nullptr, nullptr, &out, &outLeft);
    AppendUtf16Le(result, output.data(), output.size() - outLeft);
    return result;
}

// The returned text belongs to nl_langinfo and may be overwritten by a later call or a change of
// locale.
const char* LocaleCharset() { return nl_langinfo(CODESET); }

}  // namespace http_detail
