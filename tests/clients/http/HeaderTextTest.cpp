/*
 * Checks RegexCaptureAll and TrimChars from HeaderText.h. Table cases call RegexCaptureAll with a
 * pattern, a case flag, a group count, the text and a duplicates flag. They compare both its
 * return value and the vector it fills. Two separate tests cover a group count larger than the
 * pattern has and a 90000-unit header line matched on its own thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clients/http/HeaderText.h"

namespace {

using Captures = std::vector<std::u16string>;

struct CaptureCase {
    const char* name;
    std::u16string pattern;
    bool caseSensitive;
    // How many capture groups of each match go into the output; a count of zero makes the call
    // return false.
    int groupCount;
    std::u16string text;
    // When false, a capture equal to one already collected is dropped. The comparison ignores case
    // unless caseSensitive is set.
    bool allowDuplicates;
    bool result;
    Captures captures;
};

class RegexCaptureAllTest : public testing::TestWithParam<CaptureCase> {};

TEST_P(RegexCaptureAllTest, captures) {
    const CaptureCase& c = GetParam();
    // The leftover entry shows that the output is cleared on every path, since even the false
    // cases expect it empty.
    Captures out = {u"stale"};
    EXPECT_EQ(
        RegexCaptureAll(c.pattern, c.caseSensitive, c.groupCount, c.text, out, c.allowDuplicates),
        c.result);
    EXPECT_EQ(out, c.captures);
}

// Captures are listed match by match and, within a match, group by group, so "a=1 b=2" with two
// groups gives a, 1, b, 2. Among case-insensitive duplicates the first spelling seen is kept: "ab"
// stays and "AB" goes. A group that takes no part in a match adds nothing, so "(\w)(x)?" on "ab"
// yields only "a" and "b".
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexCaptureAllTest,
    testing::Values(
        CaptureCase{"empty_pattern_gives_false", u"", false, 1, u"text", false, false, {}},
        CaptureCase{"empty_text_gives_false", u"(a)", false, 1, u"", false, false, {}},
        CaptureCase{"group_count_zero_gives_false", u"(a)", false, 0, u"a", false, false, {}},
        CaptureCase{"bad_pattern_gives_false", u"(a", false, 1, u"a", false, false, {}},
        CaptureCase{"no_match_gives_true", u"(x)", false, 1, u"abc", false, true, {}},
        CaptureCase{"every_match_left_to_right",
                    u"k=([0-9]+)",
                    true,
                    1,
                    u"k=1 k=22 k=333",
                    false,
                    true,
                    {u"1", u"22", u"333"}},
        CaptureCase{"duplicates_left_out_ignoring_case",
                    u"v=([a-z]+)",
                    false,
                    1,
                    u"v=ab v=AB v=cd v=ab",
                    false,
                    true,
                    {u"ab", u"cd"}},
        CaptureCase{"case_sensitive_keeps_other_case",
                    u"v=([a-zA-Z]+)",
                    true,
                    1,
                    u"v=ab v=AB v=ab",
                    false,
                    true,
                    {u"ab", u"AB"}},
        CaptureCase{
            "duplicates_allowed", u"v=([a-z]+)", true, 1, u"v=ab v=ab", true, true, {u"ab", u"ab"}},
        CaptureCase{"case_insensitive_pattern",
                    u"charset=([a-z0-9\\-_]+)",
                    false,
                    1,
                    u"CHARSET=UTF-8",
                    false,
                    true,
                    {u"UTF-8"}},
        CaptureCase{"groups_in_order",
                    u"(\\w+)=(\\w+)",
                    true,
                    2,
                    u"a=1 b=2",
                    true,
                    true,
                    {u"a", u"1", u"b", u"2"}},
        CaptureCase{"stops_at_group_not_taking_part",
                    u"(\\w)(x)?",
                    true,
                    2,
                    u"ab",
                    true,
                    true,
                    {u"a", u"b"}},
        CaptureCase{"text_beyond_ascii",
                    u"n=(\\S+)",
                    true,
                    1,
                    u"n=Đường n=😀",
                    false,
                    true,
                    {u"Đường", u"😀"}}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

// A malformed pattern only returns false, but asking for more groups than the pattern defines
// throws.
TEST(RegexCaptureAll, more_groups_asked_than_pattern_has_throws) {
    Captures out;
    EXPECT_THROW(RegexCaptureAll(u"(a)", false, 2, u"a", out, false), std::invalid_argument);
}

// The header parser runs on connection threads; a long header line must
// not exhaust a thread's stack.
TEST(RegexCaptureAll, long_line_on_a_thread) {
    const std::u16string value(90000, u'v');
    const std::u16string headers = u"HTTP/1.1 200 OK\r\nSet-Cookie: " + value + u"\r\n\r\n";
    Captures out;
    std::thread worker([&] {
        // The lazy capture must stretch across all 90000 units before the line-ending group can
        // match, and the whole value is expected as the single capture.
        RegexCaptureAll(u"Set-Cookie:[ \\t]*([^\\r\\n]+?)(?:\\r\\n|\\r|\\n)", false, 1, headers,
                        out, false);
    });
    // The thread is joined before the check because the worker writes out through a reference.
    worker.join();
    EXPECT_EQ(out, Captures{value});
}

// Characters from the set are removed from each end until a character outside the set is reached,
// and inner characters stay. A string made only of set characters becomes empty, and an empty set
// changes nothing.
TEST(TrimChars, trims_both_ends_only) {
    EXPECT_EQ(TrimChars(u"  a b  ", u" "), u"a b");
    EXPECT_EQ(TrimChars(u";, a;,", u";, "), u"a");
    EXPECT_EQ(TrimChars(u"   ", u" "), u"");
    EXPECT_EQ(TrimChars(u"", u" "), u"");
    EXPECT_EQ(TrimChars(u"abc", u""), u"abc");
}

}  // namespace
