#pragma once

#include <chrono>
#include <cstdint>
#include <exception>

namespace win {

// A request's work can be ended wherever it is: by the stop notice, or by a
// budget proportional to its input. Every loop whose cost grows with a
// document calls PollInterrupts or CheckForInterrupts at points a few
// milliseconds apart at most; the calls are cheap (an atomic load, a
// thread-local count, and now and then the thread's CPU clock).
//
// The checks act only on a thread inside a TWorkBudget scope: a request's
// handler opens one for the stop alone, a signer one sized to its input.
// Outside any scope they report nothing, so start-up, shutdown and tests
// that call the same code are never interrupted.

enum class TInterruptReason {
    None,
    Stop,    // the program is stopping: the work is given up, nothing written
    Budget,  // the work passed its budget: refused with the signer's code
};

// Thrown by CheckForInterrupts and ThrowIfInterrupted. It shares no class
// with the kit's exceptions but std::exception, so that no handler takes it
// for a failure of the document by accident: each signer maps Budget to its
// own code and lets Stop go on to the dispatcher.
class TWorkInterrupted : public std::exception {
public:
    explicit TWorkInterrupted(TInterruptReason reason) : reason_(reason) {}
    TInterruptReason Reason() const noexcept { return reason_; }
    const char* what() const noexcept override;

private:
    TInterruptReason reason_;
};

// The work allowed on the current thread for as long as the object lives.
// Scopes nest: an inner one is checked together with the outer ones, and
// the thread returns to the outer ones when it ends. Work is counted in
// units: bytes read, inflated, digested or copied, parse events, look-ups.
// The thread's CPU time is the backstop for work inside a library between
// two checks; never wall-clock time, so that the same document gets the
// same answer on a busy machine.
class TWorkBudget {
public:
    // Units and CPU time that no input size reduces.
    static constexpr uint64_t kFreeUnits = uint64_t{1} << 30;
    static constexpr std::chrono::seconds kFreeCpu{20};
    // And so much more per byte of input, far beyond what real documents of
    // any size need (a few units per byte, some tens of milliseconds of CPU
    // per megabyte).
    static constexpr uint64_t kUnitsPerInputByte = 256;
    static constexpr std::chrono::milliseconds kCpuPerInputMiB{500};

    // A budget for work on an input of `inputBytes`.
    static TWorkBudget ForInput(uint64_t inputBytes);
    // No budget: only the stop notice ends the work.
    static TWorkBudget StopOnly();

    TWorkBudget(uint64_t units, std::chrono::nanoseconds cpu);
    ~TWorkBudget();
    TWorkBudget(const TWorkBudget&) = delete;
    TWorkBudget& operator=(const TWorkBudget&) = delete;

    // Units charged to this scope so far.
    uint64_t Spent() const noexcept { return spent_; }

private:
    friend TInterruptReason PollInterrupts(uint64_t units) noexcept;
    struct Unlimited {};
    explicit TWorkBudget(Unlimited);

    uint64_t units_;
    uint64_t spent_ = 0;
    bool limited_;
    std::chrono::nanoseconds cpuLimit_;  // thread CPU time at which it ends
    TWorkBudget* outer_;
};

// Charges `units` of work to the thread's scopes and says whether the work
// must end; once it must, it keeps saying so until the scope ends. Never
// throws: for a C library's callback, which stops its library (for example
// with xmlStopParser) and leaves the throw to our own frames.
TInterruptReason PollInterrupts(uint64_t units = 1) noexcept;

// PollInterrupts, throwing TWorkInterrupted when the work must end.
void CheckForInterrupts(uint64_t units = 1);

// Throws TWorkInterrupted when a check already said that the work must end;
// for our frames after a library that a callback stopped has returned.
void ThrowIfInterrupted();

}  // namespace win
