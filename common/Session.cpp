#include "common/Session.h"

#include <cstdio>
#include <cstdlib>

#include "common/AgentState.h"

bool CheckSession(std::u16string_view stored, const std::string& supplied, int64_t expiry,
                  int64_t now) {
    if (expiry - now < 0) return false;
    if (supplied.empty() || stored.size() != supplied.size()) return false;
    // The identifier is ASCII, so a supplied text matches only when each
    // byte equals the unit at its place; malformed UTF-8 can never match.
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != static_cast<unsigned char>(supplied[i])) return false;
    }
    return true;
}

bool CheckSession(const std::string& supplied) {
    return CheckSession(Session.sessionId.Text(), supplied, Session.expiry,
                        static_cast<int64_t>(std::time(nullptr)));
}

void AppendRandomHex(TWideTextBuffer& text, int count) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::u16string result(text.Text());
    for (int i = 0; i < count / 2; ++i) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(std::rand() & 0xFF));
        result.push_back(static_cast<char16_t>(digits[0]));
        result.push_back(static_cast<char16_t>(digits[1]));
    }
    text.Set(result);
}

int64_t SessionExpiryFrom(std::time_t opened) {
    std::tm local{};
    localtime_r(&opened, &local);
    local.tm_min += kSessionMinutes;
    return static_cast<int64_t>(std::mktime(&local));
}
