/*
 * Tests how a TWorkBudget scope counts the units passed to PollInterrupts and CheckForInterrupts,
 * and how it ends work. Work ends when spent units pass the budget, when the thread's CPU time
 * passes its limit, or when the process stop notice is given. PollInterrupts returns the reason,
 * while CheckForInterrupts and ThrowIfInterrupted throw a TWorkInterrupted that carries it. Scopes
 * nest, and a poll inside an inner scope is counted by the outer one too, so the tighter limit
 * decides. Outside any scope nothing is counted or ended.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "win/system/StopNotice.h"
#include "win/system/WorkBudget.h"

namespace {

using win::CheckForInterrupts;
using win::PollInterrupts;
using win::TInterruptReason;
using win::TWorkBudget;
using win::TWorkInterrupted;

// An hour of CPU time, so that in the unit-count tests only the unit limit can end the work.
constexpr auto kPlentyOfCpu = std::chrono::hours(1);

TEST(WorkBudgetTest, nothing_is_interrupted_outside_a_scope) {
    // Even the largest count is ignored while no TWorkBudget is alive.
    EXPECT_EQ(PollInterrupts(UINT64_MAX), TInterruptReason::None);
    EXPECT_NO_THROW(CheckForInterrupts(UINT64_MAX));
}

TEST(WorkBudgetTest, work_past_the_units_ends_and_stays_ended) {
    // Allows exactly 100 units: 60 + 40 reach the limit without passing it, so the 101st unit is
    // the first to interrupt.
    TWorkBudget budget(100, kPlentyOfCpu);
    EXPECT_EQ(PollInterrupts(60), TInterruptReason::None);
    EXPECT_EQ(PollInterrupts(40), TInterruptReason::None);
    EXPECT_EQ(budget.Spent(), 100u);
    EXPECT_EQ(PollInterrupts(1), TInterruptReason::Budget);
    // Once passed, the budget stays ended: even a poll of zero units reports Budget.
    EXPECT_EQ(PollInterrupts(0), TInterruptReason::Budget);
    try {
        // ThrowIfInterrupted counts no units and throws for the reason already reached.
        win::ThrowIfInterrupted();
        ADD_FAILURE() << "no exception";
    } catch (const TWorkInterrupted& interrupted) {
        EXPECT_EQ(interrupted.Reason(), TInterruptReason::Budget);
    }
}

TEST(WorkBudgetTest, a_new_scope_starts_afresh) {
    {
        // The one-unit budget is passed by a two-unit check, which throws; the next scope must not
        // inherit that ended state.
        TWorkBudget budget(1, kPlentyOfCpu);
        EXPECT_THROW(CheckForInterrupts(2), TWorkInterrupted);
    }
    TWorkBudget budget(10, kPlentyOfCpu);
    EXPECT_EQ(PollInterrupts(5), TInterruptReason::None);
}

TEST(WorkBudgetTest, an_inner_budget_ends_only_its_own_work) {
    TWorkBudget outer(1000, kPlentyOfCpu);
    {
        // The inner budget of 10 ends at 11 units, and the same 11 are counted by the outer
        // budget, leaving it 989.
        TWorkBudget inner(10, kPlentyOfCpu);
        EXPECT_EQ(PollInterrupts(11), TInterruptReason::Budget);
    }
    EXPECT_EQ(outer.Spent(), 11u);
    // 900 more bring the outer budget to 911, still within its 1000.
    EXPECT_EQ(PollInterrupts(900), TInterruptReason::None);
    {
        // The outer budget counts the inner work too.
        TWorkBudget inner(10'000, kPlentyOfCpu);
        // With 911 spent, 100 more make 1011, past the outer 1000, so the work ends although the
        // inner scope allows 10'000.
        EXPECT_EQ(PollInterrupts(100), TInterruptReason::Budget);
    }
}

TEST(WorkBudgetTest, stop_only_scope_has_no_budget) {
    // A StopOnly scope has no unit limit: a thousand polls of half of UINT64_MAX each, whose sum
    // would wrap 64 bits many times, never report Budget.
    TWorkBudget scope = TWorkBudget::StopOnly();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(PollInterrupts(UINT64_MAX / 2), TInterruptReason::None);
}

TEST(WorkBudgetTest, budget_grows_with_the_input) {
    struct Case {
        uint64_t inputBytes;
        uint64_t allowed;
    };
    // ForInput allows kFreeUnits plus kUnitsPerInputByte for each input byte; for UINT64_MAX bytes
    // that product overflows, and the allowance is expected to stop at UINT64_MAX instead of
    // wrapping.
    for (const Case& row :
         {Case{0, TWorkBudget::kFreeUnits},
          Case{1000, TWorkBudget::kFreeUnits + 1000 * TWorkBudget::kUnitsPerInputByte},
          Case{UINT64_MAX, UINT64_MAX}}) {
        TWorkBudget budget = TWorkBudget::ForInput(row.inputBytes);
        EXPECT_EQ(PollInterrupts(row.allowed), TInterruptReason::None) << row.inputBytes;
        // At UINT64_MAX there is no larger count to pass, so only the smaller rows check that one
        // more unit ends the work.
        if (row.allowed != UINT64_MAX) {
            EXPECT_EQ(PollInterrupts(1), TInterruptReason::Budget) << row.inputBytes;
        }
    }
}

// The CPU time allowed grows with the input too, and never wraps around to
// less than that of a small input; the clock is read every few hundred polls.
TEST(WorkBudgetTest, the_largest_input_is_allowed_cpu_time_too) {
    // Zero-unit polls leave only the CPU limit able to end the work, and 1000 of them give the
    // clock several readings.
    TWorkBudget budget = TWorkBudget::ForInput(UINT64_MAX);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(PollInterrupts(0), TInterruptReason::None) << i;
}

// Work that counts no units is still ended by the thread's CPU time.
TEST(WorkBudgetTest, cpu_time_ends_work_that_counts_nothing) {
    // The unit limit can never be passed, so only the 20 ms CPU limit can end the loop.
    TWorkBudget budget(UINT64_MAX, std::chrono::milliseconds(20));
    uint64_t polls = 0;
    // volatile makes each addition a real store, so the loop spends CPU time between polls.
    volatile uint64_t sink = 0;
    // The cap of 100 million polls ends the loop even if the CPU limit never fires, in which case
    // the check below fails.
    while (PollInterrupts(0) == TInterruptReason::None && polls < 100'000'000) {
        for (int i = 0; i < 1000; ++i) sink = sink + static_cast<uint64_t>(i);
        ++polls;
    }
    EXPECT_EQ(PollInterrupts(0), TInterruptReason::Budget) << polls << " polls";
}

// The stop notice is never taken back, so it is given in a child process.
TEST(WorkBudgetDeathTest, stop_ends_work_in_every_scope_but_none_outside) {
    // The block runs in a child process and passes only when it exits with status 0; each other
    // exit code names the step that went wrong.
    EXPECT_EXIT(
        {
            win::RequestStop();
            if (PollInterrupts(1) != TInterruptReason::None) std::_Exit(1);
            {
                TWorkBudget scope = TWorkBudget::StopOnly();
                if (PollInterrupts(0) != TInterruptReason::Stop) std::_Exit(2);
            }
            TWorkBudget budget(UINT64_MAX, kPlentyOfCpu);
            try {
                // Even a budget with no unit limit is ended by the stop notice, as a throw
                // carrying Stop.
                CheckForInterrupts(0);
            } catch (const TWorkInterrupted& interrupted) {
                std::_Exit(interrupted.Reason() == TInterruptReason::Stop ? 0 : 3);
            }
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
