#include <gtest/gtest.h>

#include "tools/slot/interrupt_plan.h"

namespace {

const std::vector<INTERRUPT_KIND> ALL = {INTERRUPT_KIND::quit, INTERRUPT_KIND::abort,
                                         INTERRUPT_KIND::kill, INTERRUPT_KIND::suspend};

std::string burst_text(const std::vector<INTERRUPTION>& schedule) {
    std::string text;
    for (const INTERRUPTION& i : schedule)
        for (const SUSPENSION& s : i.burst) text += std::to_string(s.hold) + "/" + std::to_string(s.gap) + " ";
    return text;
}

// A printed seed must reproduce its trial on any build: the generator is pinned to its
// published first outputs, not to whatever the standard library's engines give.
TEST(InterruptPlan, GeneratorIsPinnedBitForBit) {
    INTERRUPT_RANDOM r(0);
    EXPECT_EQ(r.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(r.next(), 0x6E789E6AA1B965F4ull);
    INTERRUPT_RANDOM u(12345);
    for (int i = 0; i < 1000; ++i) {
        double x = u.uniform();
        ASSERT_GE(x, 0.0);
        ASSERT_LT(x, 1.0);
        ASSERT_LT(u.below(3), 3u);
    }
}

TEST(InterruptPlan, SameSeedSameScheduleAndEachTrialItsOwn) {
    auto a = interruption_schedule(trial_seed(77, 3), ALL, 12.5, 4);
    auto b = interruption_schedule(trial_seed(77, 3), ALL, 12.5, 4);
    EXPECT_EQ(schedule_text(a), schedule_text(b));
    EXPECT_EQ(burst_text(a), burst_text(b));
    // Trial 1 uses the seed itself, trial 3 of seed 77 is trial 1 of seed 79, so a failing
    // trial is repeated alone with its own seed.
    EXPECT_EQ(trial_seed(77, 1), 77u);
    EXPECT_EQ(schedule_text(interruption_schedule(trial_seed(79, 1), ALL, 12.5, 4)), schedule_text(a));
    EXPECT_NE(schedule_text(interruption_schedule(trial_seed(77, 4), ALL, 12.5, 4)), schedule_text(a));
    // A trial drawn again gets another schedule, the same one every time.
    auto again = interruption_schedule(79, ALL, 12.5, 4, 1);
    EXPECT_NE(schedule_text(again), schedule_text(a));
    EXPECT_EQ(schedule_text(again), schedule_text(interruption_schedule(79, ALL, 12.5, 4, 1)));
}

TEST(InterruptPlan, ScheduleStopsAfterTheRestartsWithMomentsInTheRun) {
    for (uint64_t seed = 0; seed < 200; ++seed) {
        auto schedule = interruption_schedule(seed, ALL, 8.0, 3);
        int restarts = 0;
        for (const INTERRUPTION& i : schedule) {
            EXPECT_GE(i.at, 0.0);
            EXPECT_LT(i.at, 8.0);
            if (interrupt_ends_run(i.kind)) ++restarts;
            EXPECT_EQ(i.burst.empty(), i.kind != INTERRUPT_KIND::suspend) << seed;
            EXPECT_LE(i.burst.size(), 3u);
            for (const SUSPENSION& s : i.burst) {
                EXPECT_GE(s.hold, 0.3);
                EXPECT_LT(s.hold, 1.5);
                EXPECT_LT(s.gap, 1.0);
            }
        }
        // Either the last entry is the third restart, or suspensions ran into their cap.
        EXPECT_TRUE(restarts == 3 ? interrupt_ends_run(schedule.back().kind) : schedule.size() == 12u)
            << seed;
    }
    // A job that is only ever suspended is still left to finish.
    auto suspended = interruption_schedule(5, {INTERRUPT_KIND::suspend}, 8.0, 3);
    EXPECT_EQ(suspended.size(), 12u);
    auto one_kind = interruption_schedule(5, {INTERRUPT_KIND::kill}, 8.0, 2);
    EXPECT_EQ(schedule_text(one_kind).find("quit"), std::string::npos);
    EXPECT_EQ(one_kind.size(), 2u);
}

TEST(InterruptPlan, KindsParse) {
    struct CASE {
        const char* list;
        bool ok;
        size_t count;
    } cases[] = {
        {"quit,abort,kill,suspend", true, 4},
        {"suspend", true, 1},
        {"kill,quit", true, 2},
        {"", false, 0},
        {"quit,", false, 0},
        {"quit,quit", false, 0},
        {"Quit", false, 0},
        {"quit abort", false, 0},
        {"power", false, 0},
    };
    for (const CASE& c : cases) {
        std::vector<INTERRUPT_KIND> kinds = {INTERRUPT_KIND::abort};
        std::string error;
        EXPECT_EQ(parse_interrupt_kinds(c.list, kinds, error), c.ok) << c.list;
        EXPECT_EQ(kinds.size(), c.ok ? c.count : 1u) << c.list;  // untouched on failure
        EXPECT_EQ(error.empty(), c.ok) << c.list;
    }
}

TEST(InterruptPlan, WrapperCheckpointMustBeWhatTheWrapperWrites) {
    struct CASE {
        const char* text;
        bool ok;
    } cases[] = {
        {"2 35.500000\n", true},
        {"0 0.000000\r\n", true},
        {"3 1234.000001\n", true},
        {"", false},              // truncated before the write
        {"2 35.5", false},        // cut short
        {"2 35.500000", false},   // no line end
        {"2 35.5\n", false},      // not the wrapper's format
        {"4 1.000000\n", false},  // more tasks done than the job has
        {"-1 1.000000\n", false},
        {"x 1.000000\n", false},
        {"2  1.000000\n", false},
        {"2 1.000000\n3 2.000000\n", false},
        {"2 1.000000\n\n", false},
    };
    for (const CASE& c : cases) {
        std::string why;
        EXPECT_EQ(wrapper_checkpoint_well_formed(c.text, 3, why), c.ok) << c.text;
        EXPECT_EQ(why.empty(), c.ok) << c.text;
    }
}

}  // namespace
