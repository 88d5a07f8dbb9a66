// Random patterns over the syntax both engines share, checked against the C library's POSIX
// extended regular expressions on random short subjects.
//
// What is generated, and why the rest is left out:
// - literals from a small alphabet, escaped special characters, '.', sets with ranges, a
//   leading ']' or a leading or trailing '-', groups, '|', '*', '+', '?', '^', '$';
// - no empty alternatives or groups, no repetition of ^, $ or of a group that may match
//   nothing, no repetition of a repetition: our compiler refuses those, and POSIX leaves
//   most of them undefined;
// - no escaped letters (ours are character classes), no braces (intervals in POSIX, literals
//   here), no '[' or '\' inside sets (POSIX's [: :] forms; an ordinary member here).
// Alternation here takes the first alternative that succeeds, POSIX the longest match, so
// only whether there is a match and where it begins (leftmost in both) must agree; our match
// can end no later than the POSIX one.
#include "archives/pattern.h"

#include <gtest/gtest.h>
#include <regex.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    std::string pattern() {
        bool width = false;
        return expression(3, &width);
    }

    std::string subject() {
        static const char alphabet[] = "aaabbbcccd.*-]^";
        int length = pick(9);
        std::string s;
        for (int i = 0; i < length; ++i) s += alphabet[pick(sizeof alphabet - 1)];
        return s;
    }

private:
    std::mt19937 random_;

    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    // *width: every alternative always consumes a character (ours: a * or + may follow).
    std::string expression(int depth, bool* width) {
        int alternatives = chance(70) ? 1 : 2 + pick(2);
        std::string text;
        *width = true;
        for (int i = 0; i < alternatives; ++i) {
            if (i > 0) text += '|';
            bool w = false;
            text += alternative(depth, &w);
            *width = *width && w;
        }
        return text;
    }

    std::string alternative(int depth, bool* width) {
        int pieces = 1 + pick(4);
        std::string text;
        *width = false;
        for (int i = 0; i < pieces; ++i) {
            bool w = false;
            text += piece(depth, &w);
            *width = *width || w;
        }
        return text;
    }

    std::string piece(int depth, bool* width) {
        bool anchor = false;
        bool w = false;
        std::string text = atom(depth, &w, &anchor);
        *width = w;
        int op = pick(10);
        if (anchor || op < 5) return text;
        if (op < 7) {
            *width = false;
            return text + '?';
        }
        if (!w) return text;
        if (op < 9) {
            *width = false;
            return text + '*';
        }
        return text + '+';
    }

    std::string atom(int depth, bool* width, bool* anchor) {
        *width = true;
        *anchor = false;
        int kind = pick(20);
        if (kind < 9) return std::string(1, "abcd"[pick(4)]);
        if (kind < 11) return ".";
        if (kind < 13) return set();
        if (kind < 14) {
            static const char specials[] = ".*+?()[|^$\\";
            return std::string("\\") + specials[pick(sizeof specials - 1)];
        }
        if (kind < 16) {
            *width = false;
            *anchor = true;
            return chance(50) ? "^" : "$";
        }
        if (depth == 0) return std::string(1, "abc"[pick(3)]);
        return "(" + expression(depth - 1, width) + ")";
    }

    std::string set() {
        std::string text = "[";
        if (chance(30)) text += '^';
        if (chance(10)) text += ']';
        else if (chance(10)) text += '-';
        int members = 1 + pick(3);
        for (int i = 0; i < members; ++i) {
            if (chance(35)) {
                char from = "abcd"[pick(4)];
                char to = static_cast<char>(from + pick('e' - from));
                text += from;
                text += '-';
                text += to;
            } else {
                text += ".*abcd"[pick(6)];
            }
        }
        if (chance(10)) text += '-';
        return text + "]";
    }
};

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
