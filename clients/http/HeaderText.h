#pragma once

#include <string>
#include <string_view>
#include <vector>

// Text routines of the HTTP client's header parser.

// Matches `pattern` (std::regex ECMAScript syntax) against the whole text
// and appends to `out` groups 1 to groupCount of every match, left to
// right, stopping at a group that did not take part. Without
// allowDuplicates a capture already in `out` is skipped (compared without
// regard to case when caseSensitive is false). False, with `out` empty, for
// an empty pattern or text, a groupCount below 1 or a pattern that does not
// parse; true otherwise, also when nothing matched. Throws
// std::invalid_argument when the pattern has fewer groups than groupCount.
bool RegexCaptureAll(std::u16string_view pattern, bool caseSensitive, int groupCount,
                     std::u16string_view text, std::vector<std::u16string>& out,
                     bool allowDuplicates);

// `text` without the characters of `chars` at its start and end.
std::u16string TrimChars(std::u16string_view text, std::u16string_view chars);

// Whether two texts are equal when letters are compared without regard to case.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
