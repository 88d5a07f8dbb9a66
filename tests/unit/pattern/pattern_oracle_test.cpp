// The search against the former backtracking search: the same match, start, end and groups on
// random patterns, and answers on patterns that made the backtracking search run for days.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archives/pattern.h"
#include "pattern_backtrack.h"
#include "pattern_generator.h"

namespace {

constexpr int SPANS = 8;

struct RUN {
    int result;
    std::vector<MATCH_SPAN> spans;
};

using SEARCH_FUNCTION = int (*)(const COMPILED_PATTERN*, const char*, int, MATCH_SPAN*);

RUN run(SEARCH_FUNCTION search, const COMPILED_PATTERN* pattern, const std::string& subject) {
    RUN r{0, std::vector<MATCH_SPAN>(SPANS, MATCH_SPAN{-7, -7})};
    r.result = search(pattern, subject.c_str(), SPANS, r.spans.data());
    return r;
}

std::string spans_text(const RUN& r) {
    std::string text = std::to_string(r.result);
    for (const MATCH_SPAN& s : r.spans) text += " " + std::to_string(s.start) + ".." + std::to_string(s.end);
    return text;
}

// A loop round around a word boundary can match nothing; the backtracking search then ran one
// more round at the same position before cutting it, which can shift where the match ends
// and which round a group reports. Whether and where a match begins never depends on it.
bool has_word_boundary(const std::string& pattern) {
    return pattern.find("\\<") != std::string::npos || pattern.find("\\>") != std::string::npos;
}

// The engines' complaints are not what is compared; swallowed through the writer hook, which
// costs nothing, where capturing standard error around each of 60,000 searches costs a file
// each (minutes under Wine).
struct QUIET_PATTERN_ERRORS {
    QUIET_PATTERN_ERRORS() {
        set_pattern_error_writer([](const char*) {});
    }
    ~QUIET_PATTERN_ERRORS() { set_pattern_error_writer(nullptr); }
};

void compare_on(Generator& generator, int patterns, int subjects, int* exact_checks) {
    QUIET_PATTERN_ERRORS quiet;
    for (int i = 0; i < patterns; ++i) {
        std::string text = generator.pattern();
        COMPILED_PATTERN* compiled = nullptr;
        int compiled_result = re_comp_w(&compiled, text.c_str());
        ASSERT_EQ(compiled_result, 0) << "/" << text << "/";
        for (int j = 0; j < subjects; ++j) {
            std::string subject = generator.subject();
            RUN ours = run(regexec, compiled, subject);
            RUN reference = run(backtrack_regexec, compiled, subject);
            const std::string where = "/" + text + "/ on \"" + subject + "\"";
            ASSERT_EQ(ours.result, reference.result) << where;
            if (ours.result == 1) ASSERT_EQ(ours.spans[0].start, reference.spans[0].start) << where;
            if (has_word_boundary(text)) continue;
            ++*exact_checks;
            ASSERT_EQ(spans_text(ours), spans_text(reference)) << where;
        }
        std::free(compiled);
    }
}

TEST(PatternOracle, SameMatchAndGroupsAsTheBacktrackingSearch) {
    int exact = 0;
    Generator plain(20240611u);
    compare_on(plain, 2500, 12, &exact);
    // Class escapes and word boundaries, longer subjects with blanks and underscores.
    Generator extended(7719u, true);
    compare_on(extended, 2500, 12, &exact);
    EXPECT_GT(exact, 35000);
}

struct SLOW_CASE {
    const char* pattern;
    std::string subject;
    int result;
    int start;
    int end;
};

std::string repeated(const std::string& unit, size_t length) {
    std::string s;
    while (s.size() + unit.size() <= length) s += unit;
    return s;
}

// Each of these took the backtracking search from minutes to centuries on such a name; the
// benchmark (bench/pattern) holds them to a time per name, here only the answers count.
TEST(PatternOracle, PathologicalPatternsOnLongNames) {
    const size_t N = 255;
    const std::string words = repeated("ab-", N - 4) + "x.ou";      // no ".out" at the end
    const std::string words_out = repeated("ab.", N - 4) + ".out";  // ends in ".out"
    const std::string dashes = "c" + std::string(N - 1, '-');
    const std::string as = std::string(N - 3, 'a') + "-b";
    const std::string as_c = std::string(N - 1, 'a') + "c";
    const std::string under = repeated("ab_", N - 3) + "txt";
    const SLOW_CASE cases[] = {
        {"^(\\w*\\>[-.]?)+\\.out$", words, 0, 0, 0},
        {"^(\\w*\\>[-.]?)+\\.out$", words_out, 1, 0, static_cast<int>(words_out.size())},
        {"((\\>|-)+)+c$", dashes, 0, 0, 0},
        {"((\\>|-)+)+c$", std::string(N - 1, '-') + "c", 1, 0, static_cast<int>(N)},
        {"(a|a)*b", as, 1, static_cast<int>(N - 2), static_cast<int>(N - 1)},
        {"x(a|a)*b", "x" + as, 0, 0, 0},
        {"((a+)+)+c", std::string(N - 1, 'a') + "-", 0, 0, 0},
        {"((a+)+)+c", as_c, 1, 0, static_cast<int>(N)},
        {"(a+)*b|(a+)+-", as, 1, 0, static_cast<int>(N - 2)},
        {"(\\w+_)+\\.txt", under, 0, 0, 0},
        {"((\\w|_)*_)*\\.(txt|log)$", under, 0, 0, 0},
        {"(.+)*x", std::string(N, 'y'), 0, 0, 0},
        {"((\\<|\\>|a)+)*$", std::string(N - 1, 'a') + "-", 1, static_cast<int>(N), static_cast<int>(N)},
        {"(\\<\\w+\\>\\W*)+;", repeated("word ", N), 0, 0, 0},
    };
    for (const SLOW_CASE& c : cases) {
        ASSERT_EQ(c.subject.size() <= N, true) << c.pattern;
        COMPILED_PATTERN* compiled = nullptr;
        ASSERT_EQ(re_comp_w(&compiled, c.pattern), 0) << c.pattern;
        MATCH_SPAN span{-7, -7};
        EXPECT_EQ(regexec(compiled, c.subject.c_str(), 1, &span), c.result) << c.pattern;
        if (c.result == 1) {
            EXPECT_EQ(span.start, c.start) << c.pattern;
            EXPECT_EQ(span.end, c.end) << c.pattern;
        }
        std::free(compiled);
    }
}

}  // namespace
