#include "diagnostics/callstack_cap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WALK {
    std::vector<int> printed;  // the frames printed, in order, the gap line as -1
    std::string gap;
    bool stopped = false;
};

// A walk of `frames` frames numbered from 0, printed as the report prints them.
WALK walk(int frames) {
    WALK w;
    CALLSTACK_CAP<int> cap;
    for (int i = 0; i < frames; ++i) {
        if (cap.take(i)) w.printed.push_back(i);
        if (!cap.walk_on()) {
            w.stopped = i + 1 < frames;
            break;
        }
    }
    char line[200];
    w.gap = cap.gap_line(w.stopped, line, sizeof line);
    if (!w.gap.empty()) w.printed.push_back(-1);
    cap.for_each_kept([&](int frame) { w.printed.push_back(frame); });
    return w;
}

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(CallstackCap, ShortStacksArePrintedWholeLongOnesTheirEndsAroundOneLine) {
    struct {
        int frames;
        std::vector<int> printed;
        const char* gap;
    } cases[] = {
        {0, {}, ""},
        {1, {0}, ""},
        {64, range(0, 64), ""},
        {65, range(0, 65), ""},
        {80, range(0, 80), ""},
        {81, range(0, 64) + std::vector<int>{-1} + range(65, 81),
         "... 1 frame left out: the first 64 and the last 16 are shown ...\n"},
        {5000, range(0, 64) + std::vector<int>{-1} + range(4984, 5000),
         "... 4920 frames left out: the first 64 and the last 16 are shown ...\n"},
    };
    for (const auto& c : cases) {
        WALK w = walk(c.frames);
        EXPECT_EQ(w.printed, c.printed) << c.frames;
        EXPECT_EQ(w.gap, c.gap) << c.frames;
    }
}

TEST(CallstackCap, AWalkLongerThanTheLimitIsStoppedAndSaysSo) {
    WALK at_limit = walk(static_cast<int>(CALLSTACK_WALK_LIMIT));
    EXPECT_FALSE(at_limit.stopped);
    EXPECT_EQ(at_limit.gap, "... 99920 frames left out: the first 64 and the last 16 are shown ...\n");

    WALK endless = walk(1 << 30);
    EXPECT_TRUE(endless.stopped);
    EXPECT_EQ(endless.printed, range(0, 64) + std::vector<int>{-1} + range(99984, 100000));
    EXPECT_EQ(endless.gap,
              "... the walk stopped after 100000 frames; 99920 left out: the first 64 and the "
              "last 16 walked are shown ...\n");
}
