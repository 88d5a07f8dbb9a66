// The lines logged before standard error reaches the slot: kept in order, bounded, written once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "diagnostics/early_lines.h"

namespace {

std::string line_of(size_t length, char c) { return std::string(length - 1, c) + "\n"; }

TEST(EarlyLines, KeptInOrderUntilTheFlushThenNoMore) {
    EARLY_LINES lines;
    lines.keep("12:00:00 (7): one\n");
    lines.keep("re_comp_w() failed: 3\n");
    EXPECT_EQ(lines.text(), "12:00:00 (7): one\nre_comp_w() failed: 3\n");

    early_lines_start();
    early_lines_log("a\n");
    early_lines_log("b\n");
    std::string path = testing::TempDir() + "early_lines_flush.txt";
    FILE* f = fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    early_lines_flush(f);
    early_lines_log("after\n");  // standard error only: the store is gone
    early_lines_flush(f);
    rewind(f);
    char buffer[64] = {};
    size_t n = fread(buffer, 1, sizeof buffer - 1, f);
    fclose(f);
    remove(path.c_str());
    EXPECT_EQ(std::string(buffer, n), "a\nb\n");
    EXPECT_FALSE(early_lines().keeping);
}

// However much is logged, the first and the last lines survive, and the gap is said.
TEST(EarlyLines, BoundedKeepingTheFirstAndTheLastLines) {
    EARLY_LINES lines;
    const size_t per_line = 1000;
    for (int i = 0; i < 1000; ++i) lines.keep(line_of(per_line, char('a' + i % 26)));
    lines.keep("last\n");
    const std::string text = lines.text();
    EXPECT_LE(text.size(), EARLY_LINES_HEAD_BYTES + EARLY_LINES_TAIL_BYTES + 100);
    EXPECT_EQ(text.compare(0, per_line, line_of(per_line, 'a')), 0);
    EXPECT_EQ(text.substr(text.size() - 5), "last\n");
    EXPECT_NE(text.find(" more lines were logged here)\n"), std::string::npos);
}

}  // namespace
