#include "win/system/StopNotice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace win {

namespace {

// Written by the signal handler, read by every thread that waits.
std::atomic<bool> Stopping{false};
// -1 from the program's first instruction on, so that nothing reads
// another file's number (standard input's 0) before it is made. Written
// once by CreateStopNotice, read by the signal handler and the waits. The
// counter is never read back, so the descriptor stays readable.
constinit std::atomic<int> NoticeDescriptor{-1};

static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler stores into it");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler loads it");

void Signal(int descriptor) {
    const uint64_t one = 1;
    if (descriptor >= 0) (void)!::write(descriptor, &one, sizeof one);
}

}  // namespace

bool CreateStopNotice() {
    if (NoticeDescriptor.load() >= 0) return true;
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return false;
    int none = -1;
    if (!NoticeDescriptor.compare_exchange_strong(none, made)) {
        ::close(made);  // another thread made one first
        return true;
    }
    // A notice given before the descriptor existed is not lost.
    if (Stopping.load()) Signal(made);
    return true;
}

void RequestStop() {
    const int saved = errno;
    Stopping.store(true);
    Signal(NoticeDescriptor.load());
    errno = saved;
}

bool StopRequested() { return Stopping.load(); }

int StopNoticeDescriptor() { return NoticeDescriptor.load(); }

int StopWaitLimit(int timeoutMs) {
    if (NoticeDescriptor.load() >= 0) return timeoutMs;
    return timeoutMs < 0 || timeoutMs > kStopLookMs ? kStopLookMs : timeoutMs;
}

}  // namespace win
