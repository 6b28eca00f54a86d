#include "win/system/WorkBudget.h"

#include <time.h>

#include <algorithm>

#include "win/system/StopNotice.h"

namespace win {

namespace {

// The innermost scope of this thread, and what ended its work.
thread_local TWorkBudget* Innermost = nullptr;
thread_local TInterruptReason Latched = TInterruptReason::None;
// The CPU clock is read once in so many polls: a poll comes every few
// microseconds of work at most, the clock costs a system call.
constexpr uint32_t kPollsPerClockRead = 256;
thread_local uint32_t PollsSinceClock = 0;

std::chrono::nanoseconds ThreadCpuTime() noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

const char* TWorkInterrupted::what() const noexcept {
    return reason_ == TInterruptReason::Stop ? "the program is stopping"
                                             : "the work passed its budget for the input's size";
}

TWorkBudget TWorkBudget::ForInput(uint64_t inputBytes) {
    const uint64_t perByte = inputBytes > (UINT64_MAX - kFreeUnits) / kUnitsPerInputByte
                                 ? UINT64_MAX - kFreeUnits
                                 : inputBytes * kUnitsPerInputByte;
    // Past 4 PiB the CPU time would not fit the clock's count; no input comes near.
    const uint64_t mebibytes = std::min(inputBytes >> 20, uint64_t{1} << 32);
    const auto cpu =
        std::chrono::nanoseconds(kFreeCpu) + std::chrono::nanoseconds(kCpuPerInputMiB) * mebibytes;
    return TWorkBudget(kFreeUnits + perByte, cpu);
}

TWorkBudget TWorkBudget::StopOnly() { return TWorkBudget(Unlimited{}); }

TWorkBudget::TWorkBudget(uint64_t units, std::chrono::nanoseconds cpu)
    : units_(units), limited_(true), cpuLimit_(ThreadCpuTime() + cpu), outer_(Innermost) {
    if (outer_ == nullptr) Latched = TInterruptReason::None;
    Innermost = this;
}

TWorkBudget::TWorkBudget(Unlimited) : units_(0), limited_(false), cpuLimit_(0), outer_(Innermost) {
    if (outer_ == nullptr) Latched = TInterruptReason::None;
    Innermost = this;
}

TWorkBudget::~TWorkBudget() {
    Innermost = outer_;
    // An inner budget that ran out does not end the outer work: the outer
    // scope's owner has already been told through the exception.
    if (outer_ == nullptr || Latched == TInterruptReason::Budget) Latched = TInterruptReason::None;
}

TInterruptReason PollInterrupts(uint64_t units) noexcept {
    if (Innermost == nullptr) return TInterruptReason::None;
    if (Latched != TInterruptReason::None) return Latched;
    if (StopRequested()) return Latched = TInterruptReason::Stop;
    bool limited = false;
    bool spent = false;
    for (TWorkBudget* scope = Innermost; scope != nullptr; scope = scope->outer_) {
        scope->spent_ = units > UINT64_MAX - scope->spent_ ? UINT64_MAX : scope->spent_ + units;
        limited = limited || scope->limited_;
        spent = spent || (scope->limited_ && scope->spent_ > scope->units_);
    }
    if (spent) return Latched = TInterruptReason::Budget;
    if (limited && ++PollsSinceClock >= kPollsPerClockRead) {
        PollsSinceClock = 0;
        const auto now = ThreadCpuTime();
        for (TWorkBudget* scope = Innermost; scope != nullptr; scope = scope->outer_) {
            if (scope->limited_ && now > scope->cpuLimit_)
                return Latched = TInterruptReason::Budget;
        }
    }
    return TInterruptReason::None;
}

void CheckForInterrupts(uint64_t units) {
    const TInterruptReason reason = PollInterrupts(units);
    if (reason != TInterruptReason::None) throw TWorkInterrupted(reason);
}

void ThrowIfInterrupted() { CheckForInterrupts(0); }

}  // namespace win
