#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/WideTextBuffer.h"

inline constexpr int kSessionMinutes = 30;

// True when `supplied` (UTF-8 as the request carried it) is the current
// session's identifier and the session has not ended at `now`.
bool CheckSession(std::u16string_view stored, const std::string& supplied, int64_t expiry,
                  int64_t now);
// The same against the agent's Session at the current time.
bool CheckSession(const std::string& supplied);

// Appends count / 2 random bytes to `text`, each as two lower-case hex
// digits. The bytes come from the kernel's cryptographic generator, so no
// page can rebuild an identifier from the clock.
void AppendRandomHex(TWideTextBuffer& text, int count);

// The end of a session opened at `opened`: 30 minutes later in local time.
int64_t SessionExpiryFrom(std::time_t opened);
