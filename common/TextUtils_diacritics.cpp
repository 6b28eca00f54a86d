#include <algorithm>
#include <array>
#include <utility>

#include "common/TextUtils.h"

namespace {

// Each accented Vietnamese letter with its plain letter, upper and lower
// case alternating, grouped by plain letter.
constexpr std::array<std::pair<char16_t, char16_t>, 134> kPlainLetters{{
    // A, a: á à ả ã ạ, ă ắ ằ ẳ ẵ ặ, â ấ ầ ẩ ẫ ậ
    {u'\u00C1', u'A'},
    {u'\u00E1', u'a'},
    {u'\u00C0', u'A'},
    {u'\u00E0', u'a'},
    {u'\u1EA2', u'A'},
    {u'\u1EA3', u'a'},
    {u'\u00C3', u'A'},
    {u'\u00E3', u'a'},
    {u'\u1EA0', u'A'},
    {u'\u1EA1', u'a'},
    {u'\u0102', u'A'},
    {u'\u0103', u'a'},
    {u'\u1EAE', u'A'},
    {u'\u1EAF', u'a'},
    {u'\u1EB0', u'A'},
    {u'\u1EB1', u'a'},
    {u'\u1EB2', u'A'},
    {u'\u1EB3', u'a'},
    {u'\u1EB4', u'A'},
    {u'\u1EB5', u'a'},
    {u'\u1EB6', u'A'},
    {u'\u1EB7', u'a'},
    {u'\u00C2', u'A'},
    {u'\u00E2', u'a'},
    {u'\u1EA4', u'A'},
    {u'\u1EA5', u'a'},
    {u'\u1EA6', u'A'},
    {u'\u1EA7', u'a'},
    {u'\u1EA8', u'A'},
    {u'\u1EA9', u'a'},
    {u'\u1EAA', u'A'},
    {u'\u1EAB', u'a'},
    {u'\u1EAC', u'A'},
    {u'\u1EAD', u'a'},
    // E, e: é è ẻ ẽ ẹ, ê ế ề ể ễ ệ
    {u'\u00C9', u'E'},
    {u'\u00E9', u'e'},
    {u'\u00C8', u'E'},
    {u'\u00E8', u'e'},
    {u'\u1EBA', u'E'},
    {u'\u1EBB', u'e'},
    {u'\u1EBC', u'E'},
    {u'\u1EBD', u'e'},
    {u'\u1EB8', u'E'},
    {u'\u1EB9', u'e'},
    {u'\u00CA', u'E'},
    {u'\u00EA', u'e'},
    {u'\u1EBE', u'E'},
    {u'\u1EBF', u'e'},
    {u'\u1EC0', u'E'},
    {u'\u1EC1', u'e'},
    {u'\u1EC2', u'E'},
    {u'\u1EC3', u'e'},
    {u'\u1EC4', u'E'},
    {u'\u1EC5', u'e'},
    {u'\u1EC6', u'E'},
    {u'\u1EC7', u'e'},
    // I, i: í ì ỉ ĩ ị
    {u'\u00CD', u'I'},
    {u'\u00ED', u'i'},
    {u'\u00CC', u'I'},
    {u'\u00EC', u'i'},
    {u'\u1EC8', u'I'},
    {u'\u1EC9', u'i'},
    {u'\u0128', u'I'},
    {u'\u0129', u'i'},
    {u'\u1ECA', u'I'},
    {u'\u1ECB', u'i'},
    // O, o: ó ò ỏ õ ọ, ô ố ồ ổ ỗ ộ, ơ ớ ờ ở ỡ ợ
    {u'\u00D3', u'O'},
    {u'\u00F3', u'o'},
    {u'\u00D2', u'O'},
    {u'\u00F2', u'o'},
    {u'\u1ECE', u'O'},
    {u'\u1ECF', u'o'},
    {u'\u00D5', u'O'},
    {u'\u00F5', u'o'},
    {u'\u1ECC', u'O'},
    {u'\u1ECD', u'o'},
    {u'\u00D4', u'O'},
    {u'\u00F4', u'o'},
    {u'\u1ED0', u'O'},
    {u'\u1ED1', u'o'},
    {u'\u1ED2', u'O'},
    {u'\u1ED3', u'o'},
    {u'\u1ED4', u'O'},
    {u'\u1ED5', u'o'},
    {u'\u1ED6', u'O'},
    {u'\u1ED7', u'o'},
    {u'\u1ED8', u'O'},
    {u'\u1ED9', u'o'},
    {u'\u01A0', u'O'},
    {u'\u01A1', u'o'},
    {u'\u1EDA', u'O'},
    {u'\u1EDB', u'o'},
    {u'\u1EDC', u'O'},
    {u'\u1EDD', u'o'},
    {u'\u1EDE', u'O'},
    {u'\u1EDF', u'o'},
    {u'\u1EE0', u'O'},
    {u'\u1EE1', u'o'},
    {u'\u1EE2', u'O'},
    {u'\u1EE3', u'o'},
    // U, u: ú ù ủ ũ ụ, ư ứ ừ ử ữ ự
    {u'\u00DA', u'U'},
    {u'\u00FA', u'u'},
    {u'\u00D9', u'U'},
    {u'\u00F9', u'u'},
    {u'\u1EE6', u'U'},
    {u'\u1EE7', u'u'},
    {u'\u0168', u'U'},
    {u'\u0169', u'u'},
    {u'\u1EE4', u'U'},
    {u'\u1EE5', u'u'},
    {u'\u01AF', u'U'},
    {u'\u01B0', u'u'},
    {u'\u1EE8', u'U'},
    {u'\u1EE9', u'u'},
    {u'\u1EEA', u'U'},
    {u'\u1EEB', u'u'},
    {u'\u1EEC', u'U'},
    {u'\u1EED', u'u'},
    {u'\u1EEE', u'U'},
    {u'\u1EEF', u'u'},
    {u'\u1EF0', u'U'},
    {u'\u1EF1', u'u'},
    // Y, y: ý ỳ ỷ ỹ ỵ
    {u'\u00DD', u'Y'},
    {u'\u00FD', u'y'},
    {u'\u1EF2', u'Y'},
    {u'\u1EF3', u'y'},
    {u'\u1EF6', u'Y'},
    {u'\u1EF7', u'y'},
    {u'\u1EF8', u'Y'},
    {u'\u1EF9', u'y'},
    {u'\u1EF4', u'Y'},
    {u'\u1EF5', u'y'},
    // D, d: đ
    {u'\u0110', u'D'},
    {u'\u0111', u'd'},
}};

static_assert(std::none_of(kPlainLetters.begin(), kPlainLetters.end(),
                           [](const auto& entry) { return entry.first == u'\0'; }),
              "every entry of the table is filled");

// Every accented letter lies at or above this unit.
constexpr char16_t kFirstAccented = u'\u00C0';

}  // namespace

char16_t* StripDiacritics(char16_t* text) {
    for (char16_t* unit = text; *unit != u'\0'; ++unit) {
        if (*unit < kFirstAccented) continue;
        const auto found = std::find_if(kPlainLetters.begin(), kPlainLetters.end(),
                                        [&](const auto& entry) { return entry.first == *unit; });
        if (found != kPlainLetters.end()) *unit = found->second;
    }
    return text;
}
