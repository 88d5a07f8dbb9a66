// Random patterns checked against the C library's POSIX extended regular expressions on random
// short subjects.
// Alternation here takes the first alternative that succeeds, POSIX the longest match, so
// only whether there is a match and where it begins (leftmost in both) must agree; our match
// can end no later than the POSIX one.
#include "archives/pattern.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdlib>
#include <string>

#include "pattern_generator.h"

namespace {

TEST(PatternPosixDifferential, MatchAndStartAgree) {
    Generator generator(20240611u);
    const int patterns = 6000;
    const int subjects = 24;
    int matches = 0, cases = 0;
    for (int i = 0; i < patterns; ++i) {
        std::string text = generator.pattern();
        COMPILED_PATTERN* ours = nullptr;
        ASSERT_EQ(re_comp_w(&ours, text.c_str()), 0) << "/" << text << "/";
        regex_t posix;
        ASSERT_EQ(regcomp(&posix, text.c_str(), REG_EXTENDED), 0) << "/" << text << "/";
        for (int j = 0; j < subjects; ++j) {
            std::string subject = generator.subject();
            MATCH_SPAN span{-1, -1};
            int result = regexec(ours, subject.c_str(), 1, &span);
            regmatch_t reference{};
            int reference_result = regexec(&posix, subject.c_str(), 1, &reference, 0);
            ++cases;
            ASSERT_EQ(result == 1, reference_result == 0)
                << "/" << text << "/ on \"" << subject << "\": ours " << result;
            ASSERT_NE(result, -1);
            if (result != 1) continue;
            ++matches;
            ASSERT_EQ(span.start, reference.rm_so) << "/" << text << "/ on \"" << subject << "\"";
            ASSERT_LE(span.start, span.end) << "/" << text << "/ on \"" << subject << "\"";
            ASSERT_LE(span.end, reference.rm_eo) << "/" << text << "/ on \"" << subject << "\"";
        }
        regfree(&posix);
        std::free(ours);
    }
    // Both outcomes must be well represented, or the comparison proves little.
    EXPECT_GT(matches, cases / 5);
    EXPECT_LT(matches, cases * 4 / 5);
}

}  // namespace
