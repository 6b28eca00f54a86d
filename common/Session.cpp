#include "common/Session.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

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

namespace {

// Fills `bytes` from the kernel's cryptographic generator, which blocks only
// until it is seeded once after boot.
void FillRandom(std::vector<unsigned char>& bytes) {
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("the system's random generator failed");
        }
        filled += static_cast<size_t>(count);
    }
}

}  // namespace

void AppendRandomHex(TWideTextBuffer& text, int count) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::vector<unsigned char> bytes(count > 0 ? static_cast<size_t>(count / 2) : 0);
    FillRandom(bytes);
    std::u16string result(text.Text());
    for (const unsigned char byte : bytes) {
        result.push_back(kDigits[byte >> 4]);
        result.push_back(kDigits[byte & 0x0F]);
    }
    text.Set(result);
}

int64_t SessionExpiryFrom(std::time_t opened) {
    std::tm local{};
    localtime_r(&opened, &local);
    local.tm_min += kSessionMinutes;
    return static_cast<int64_t>(std::mktime(&local));
}
