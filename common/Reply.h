#pragma once

#include <string>
#include <string_view>

// Fills a reply body: the UTF-8 byte-order mark, then the text as UTF-8.
// An empty text still gives the three bytes of the mark.
void SetReply(std::string& reply, std::u16string_view text);
void SetReplyUtf8(std::string& reply, std::string_view utf8);

// Replaces the last-error text with a handler's code or result text.
void RecordLastError(std::u16string_view text);
