#pragma once

// The -C option: one letter per cipher suite, lower case for SSL 3 and TLS
// suites, upper case for SSL 2 cipher kinds.

#include <cstdint>
#include <optional>

namespace tlsprobe {

// The suite number a letter selects; none for a letter past the end of its
// table and for any character that is not an ASCII letter.
std::optional<std::uint16_t> cipher_suite_for_letter(char letter);

bool is_ascii_letter(char c);

// Switches every suite that NSS implements off as a default preference. When
// NSS refuses, reports it and ends the process with status 2.
void disable_all_ciphers();

}  // namespace tlsprobe
