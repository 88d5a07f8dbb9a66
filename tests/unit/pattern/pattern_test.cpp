/*
 * Runs the pattern compiler re_comp_w and the search regexec on fixed patterns and checks return
 * codes, spans, group offsets and the exact text written to standard error. Compiled holds one
 * compiled pattern for the length of a test, and search runs it on a subject and hands back the
 * result with span 0. Two tables drive the parameterized tests, one for matches and one for
 * refused patterns; the single tests after them cover the compiled record, the size and group
 * limits, classes, loops that consume nothing, and damaged programs. Compiled captures standard
 * error while it compiles, so it has to be built before a test starts a capture of its own.
 */
#include "archives/pattern.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Compiles in the constructor and frees in the destructor, so a failed ASSERT that leaves the test
// early still releases the pattern. The constructor does not check the result: a test has to look
// at result before it passes pattern to a search, because a refused pattern leaves the pointer
// null.
struct Compiled {
    COMPILED_PATTERN* pattern = nullptr;
    int result = 0;
    std::string errors;  // what report_pattern_error wrote

    explicit Compiled(const std::string& text) {
        // GoogleTest allows one capture of standard error at a time and aborts on a second, so no
        // capture may be open when a Compiled is built.
        testing::internal::CaptureStderr();
        result = re_comp_w(&pattern, text.c_str());
        errors = testing::internal::GetCapturedStderr();
    }
    // After a failed compile the pointer is still null, which std::free accepts.
    ~Compiled() { std::free(pattern); }
    // A copy would hold the same pointer and free it a second time.
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
};

// What one search gave: the return value of regexec and the span of the whole match. The span has
// meaning just when result is 1.
struct Outcome {
    int result;
    MATCH_SPAN span;
};

// The span starts as -7, which is neither an offset nor the -1 of a group that took no part, so a
// match that failed to write its span shows up in the comparison. The subject goes in as a C
// string and therefore ends at its first zero byte.
Outcome search(const COMPILED_PATTERN* pattern, const std::string& subject) {
    MATCH_SPAN span{-7, -7};
    int result = regexec(pattern, subject.c_str(), 1, &span);
    return {result, span};
}

// One row of the match table. Offsets count bytes and end is one past the last matched byte; rows
// with result 0 carry zeros there, which are not compared.
struct MatchCase {
    const char* pattern;
    const char* subject;
    int result;
    int start;  // span 0 when result is 1
    int end;
};

// GoogleTest finds this by argument-dependent lookup and prints the row with it when a test fails,
// so it must stay in the namespace of MatchCase.
std::ostream& operator<<(std::ostream& os, const MatchCase& c) {
    return os << "/" << c.pattern << "/ on \"" << c.subject << "\"";
}

class PatternMatches : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatches, ResultAndSpan) {
    const MatchCase& c = GetParam();
    Compiled compiled(c.pattern);
    // Has to stop the test, since the search below would otherwise run on a null pattern.
    ASSERT_EQ(compiled.result, 0) << compiled.errors;
    Outcome outcome = search(compiled.pattern, c.subject);
    EXPECT_EQ(outcome.result, c.result);
    if (c.result == 1) {
        EXPECT_EQ(outcome.span.start, c.start);
        EXPECT_EQ(outcome.span.end, c.end);
    }
}

// The leftmost start wins, even with an empty match: a* on "baaa" gives 0..0, not 1..4. From one
// start the order of alternatives decides, not the length. In (a|ab)(c|bcd) on "abcd", a takes
// 0..1, c fails at b, and bcd takes 1..4, so the end is 4. With (ab|a) in front, ab takes 0..2 and
// c takes 2..3, so the end is 3.
const MatchCase kMatches[] = {
    // Repetition, anchors, and search anywhere in the subject.
    {"ab*c", "ac", 1, 0, 2},
    {"ab*c", "abbbc", 1, 0, 5},
    {"ab*c", "xxabcx", 1, 2, 5},
    {"^ab*c$", "abbbc", 1, 0, 5},
    {"^ab*c$", "xxabcx", 0, 0, 0},
    {"ab+c", "ac", 0, 0, 0},
    {"ab+c", "xabbc", 1, 1, 5},
    {"ab?c", "abc", 1, 0, 3},
    {"ab?c", "abbc", 0, 0, 0},
    {"a*", "baaa", 1, 0, 0},
    {"a+", "baaa", 1, 1, 4},
    {"(ab)*c", "ababc", 1, 0, 5},
    {"(ab)+c", "xc abc", 1, 3, 6},
    {"(ab)?c", "abc", 1, 0, 3},
    {"x(a|bc)*y", "xabcay", 1, 0, 6},
    {"x(a|bc)+y", "xy", 0, 0, 0},
    // Empty alternatives and the empty pattern match the empty string everywhere.
    {"a|", "xyz", 1, 0, 0},
    {"a|", "ab", 1, 0, 1},
    {"", "abc", 1, 0, 0},
    {"", "", 1, 0, 0},
    {"(a|)b", "b", 1, 0, 1},
    // Alternation takes the first alternative that lets the rest succeed.
    {"a|ab", "ab", 1, 0, 1},
    {"ab|a", "ab", 1, 0, 2},
    {"(a|ab)c", "abc", 1, 0, 3},
    {"(ab|a)(c|bcd)", "abcd", 1, 0, 3},
    {"(a|ab)(c|bcd)", "abcd", 1, 0, 4},
    // ^ and $ are anchors anywhere in the pattern.
    {"a^b", "a^b", 0, 0, 0},
    {"a$b", "a$b", 0, 0, 0},
    {"(^|x)a", "ba", 0, 0, 0},
    {"(^|x)a", "xa", 1, 0, 2},
    {"(^|x)a", "ab", 1, 0, 1},
    {"a(b|$)", "xa", 1, 1, 2},
    // Sets.
    {"[]a]", "]", 1, 0, 1},
    {"[]a]", "xa", 1, 1, 2},
    {"[]a]", "b", 0, 0, 0},
    {"[a-]", "-", 1, 0, 1},
    {"[-a]", "x-", 1, 1, 2},
    {"[a-c]+", "xbcad", 1, 1, 4},
    {"[^abc]", "abc", 0, 0, 0},
    {"[^abc]", "abd", 1, 2, 3},
    {"[^]a]", "]a", 0, 0, 0},
    {"[a\\]", "\\", 1, 0, 1},
    {"[.*]", "x*", 1, 1, 2},
    {"[a-c-e]", "d", 1, 0, 1},
    {"x[a-a]", "xa", 1, 0, 2},
    {"[\x80-\xff]", "a\xe9", 1, 1, 2},
    // A set, a class or . never matches at the end of the subject.
    {"a[^b]", "a", 0, 0, 0},
    {"a.", "a", 0, 0, 0},
    {"a\\D", "a", 0, 0, 0},
    {"a\\S", "a", 0, 0, 0},
    // Escapes: classes, word boundaries, literals; no back references, braces are literal.
    {"\\d+", "file42", 1, 4, 6},
    {"\\D", "42x", 1, 2, 3},
    {"\\D", "42", 0, 0, 0},
    {"\\w", "-", 0, 0, 0},
    {"\\W", "a-", 1, 1, 2},
    {"\\<out", "my out", 1, 3, 6},
    {"\\<out", "out.txt", 1, 0, 3},
    {"\\<out", "layout", 0, 0, 0},
    {"out\\>", "out.txt", 1, 0, 3},
    {"out\\>", "outer", 0, 0, 0},
    {"out\\>", "about", 1, 2, 5},
    {"\\>", "-a", 1, 0, 0},
    {"a.c", "a.c", 1, 0, 3},
    {"a.c", "abc", 1, 0, 3},
    {"a\\.c", "a.c", 1, 0, 3},
    {"a\\.c", "abc", 0, 0, 0},
    {"a\\1", "a1", 1, 0, 2},
    {"\\\\", "a\\b", 1, 1, 2},
    {"\\e\\*", "e*", 1, 0, 2},
    {"a{2}", "a{2}", 1, 0, 4},
    {"a{2}", "aa", 0, 0, 0},
    {"a]b}", "a]b}", 1, 0, 4},
    // Exact and case-sensitive.
    {"abc", "ABC", 0, 0, 0},
    {"\\u+", "abCDe", 1, 2, 4},
    {"\xe9t\xe9", "l'\xe9t\xe9", 1, 2, 5},
    {".", "\xff", 1, 0, 1},
    // Output selection as the job description uses it.
    {"out", "output.dat", 1, 0, 3},
    {"out", "layout", 1, 3, 6},
    {"^out", "layout", 0, 0, 0},
    {"\\.txt$", "result.txt", 1, 6, 10},
    {"\\.txt$", "result.txt.bak", 0, 0, 0},
    // The shortcuts (first character, anchor, must-have literal) only skip hopeless starts.
    {"a*(xyz)?b", "aab", 1, 0, 3},
    {"a*b?cd", "acd", 1, 0, 3},
    {"a*bc|d", "d", 1, 0, 1},
    {"(a*|xyz)q", "q", 1, 0, 1},
    {"x*abcd*ef", "zabcef", 1, 1, 6},
    {"x*abcd*ef", "abcdd", 0, 0, 0},
    {"(b+|x)abc", "bbabc", 1, 0, 5},
    {"^a", "ba", 0, 0, 0},
    {"^a|b", "cb", 1, 1, 2},
    {"abc", "ababc", 1, 2, 5},
    {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "abcdefghijkl", 1, 0, 12},
};

// Each row becomes a test of its own, named by its index in the table, so a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, PatternMatches, testing::ValuesIn(kMatches));

// One refused pattern. The message is the bare text: the test adds the "REGEXP ERROR: " prefix and
// the newline.
struct ErrorCase {
    const char* pattern;
    int result;
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const ErrorCase& c) { return os << "/" << c.pattern << "/"; }

class PatternCompileErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(PatternCompileErrors, ResultAndMessageAndNothingStored) {
    const ErrorCase& c = GetParam();
    COMPILED_PATTERN sentinel{};
    // The output pointer starts at a real object instead of null, so that the test can tell a
    // pointer left alone from one overwritten with null. That is why Compiled is not used here.
    // The sentinel lives on the stack and must not be freed.
    COMPILED_PATTERN* out = &sentinel;
    testing::internal::CaptureStderr();
    int result = re_comp_w(&out, c.pattern);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errors, std::string("REGEXP ERROR: ") + c.message + "\n");
    EXPECT_EQ(out, &sentinel);
}

// Several causes share a code (-7 has three messages, -4 has two), so the message is what tells
// them apart. In "[]" the bracket right after the opening one is a member, which leaves the set
// unclosed. In "[ab-a]" the a is an ordinary member and the range b-a runs backwards.
const ErrorCase kErrors[] = {
    {"x**", -7, "nested *?+"},
    {"x+?", -7, "nested *?+"},
    {"x??", -7, "nested *?+"},
    {"(ab)?*", -7, "nested *?+"},
    {"*x", -7, "?+* follows nothing"},
    {"a|+b", -7, "?+* follows nothing"},
    {"(?a)", -7, "?+* follows nothing"},
    {"(a*)*", -7, "*+ operand could be empty"},
    {"(a?b?)+", -7, "*+ operand could be empty"},
    {"(a|)*", -7, "*+ operand could be empty"},
    {"()+", -7, "*+ operand could be empty"},
    {"^*", -7, "*+ operand could be empty"},
    {"$+", -7, "*+ operand could be empty"},
    {"[z-a]", -5, "invalid [] range"},
    {"[ab-a]", -5, "invalid [] range"},
    {"[abc", -6, "unmatched []"},
    {"[]", -6, "unmatched []"},
    {"[^", -6, "unmatched []"},
    {"(ab", -4, "unterminated ()"},
    {"((a)", -4, "unterminated ()"},
    {"ab)", -4, "unmatched ()"},
    {")", -4, "unmatched ()"},
    {"a\\", -8, "trailing \\"},
    {"(a|b\\", -8, "trailing \\"},
};

INSTANTIATE_TEST_SUITE_P(Table, PatternCompileErrors, testing::ValuesIn(kErrors));

TEST(PatternCompile, AcceptsWhatLooksOdd) {
    // (a*)? compiles although (a*)* is refused: ? tries its operand at most once, so an empty
    // operand cannot make it loop. (\<)* compiles because the compiler counts a word boundary as
    // having width. The error text is checked as well, so an accepted pattern may not print a
    // complaint either.
    for (const char* text : {"(a*)?", "a|", "", "|", "x\\<*y", "[]a]", "[a-]", "^", "$", "a{2,}",
                             "(\\<)*", "()", "(a|b|)", "\\E"}) {
        Compiled compiled(text);
        EXPECT_EQ(compiled.result, 0) << text << ": " << compiled.errors;
        EXPECT_EQ(compiled.errors, "") << text;
    }
}

TEST(PatternCompile, MissingArguments) {
    COMPILED_PATTERN* out = nullptr;
    // One capture covers both calls, so the expected text holds both messages in call order.
    testing::internal::CaptureStderr();
    EXPECT_EQ(re_comp_w(nullptr, "a"), -1);
    EXPECT_EQ(re_comp_w(&out, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: Invalid out regexp pointer\nREGEXP ERROR: Invalid expression\n");
    EXPECT_EQ(out, nullptr);
}

// The group count includes the whole match as group 0, so (a)(b(c)) gives 3 + 1 = 4. A first
// character of 0 means that none is recorded, as for abc|d, which can begin in two ways. In
// a*bcd*ef the d belongs to the star, which leaves the runs bc and ef, both of length 2.
TEST(PatternCompile, RecordDescribesThePattern) {
    struct {
        const char* pattern;
        int groups;
        char first;
        int anchored;
        const char* must_have;  // nullptr: none
    } cases[] = {
        {"abc", 1, 'a', 0, nullptr},
        {"ab*c", 1, 'a', 0, nullptr},
        {"^abc", 1, 0, 1, nullptr},
        {"abc|d", 1, 0, 0, nullptr},
        {"(a)(b(c))", 4, 0, 0, nullptr},
        {"a*bcd*ef", 1, 0, 0, "ef"},  // of equal length, the later run
        {"x+yz(q)?", 2, 0, 0, "yz"},
        {"(a*|b)cde", 2, 0, 0, "cde"},  // a leading group whose alternative repeats
        {"a?bc", 1, 0, 0, nullptr},     // ? does not make a try expensive
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        ASSERT_EQ(compiled.result, 0) << c.pattern;
        const COMPILED_PATTERN& p = *compiled.pattern;
        EXPECT_EQ(p.group_count, c.groups) << c.pattern;
        EXPECT_EQ(p.first_character, static_cast<unsigned char>(c.first)) << c.pattern;
        EXPECT_EQ(p.anchored, c.anchored) << c.pattern;
        EXPECT_EQ(p.program[0], PATTERN_MAGIC);
        if (c.must_have == nullptr) {
            EXPECT_EQ(p.must_have, nullptr) << c.pattern;
        } else {
            // Stops before the next check reads through the pointer. That check takes must_have as
            // a zero-terminated string, and the one after it compares the stored length with the
            // same text.
            ASSERT_NE(p.must_have, nullptr) << c.pattern;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.must_have)), c.must_have) << c.pattern;
            EXPECT_EQ(p.must_have_length, static_cast<int>(std::strlen(c.must_have))) << c.pattern;
        }
    }
}

// Marker (1) + BRANCH (3) + EXACT (3 + run + 1) + END (3): a run of n bytes needs n + 11.
TEST(PatternCompile, ProgramLimitIsExact) {
    // 32755 + 11 = 32766 is accepted; one more byte makes 32767 and is refused with -2. A change
    // to the size of a node or to the limit moves this edge.
    Compiled fits(std::string(32755, 'a'));
    EXPECT_EQ(fits.result, 0) << fits.errors;
    ASSERT_NE(fits.pattern, nullptr);
    EXPECT_EQ(fits.pattern->program_size, 32766);
    EXPECT_EQ(search(fits.pattern, std::string(32756, 'a')).result, 1);

    Compiled too_big(std::string(32756, 'a'));
    EXPECT_EQ(too_big.result, -2);
    EXPECT_EQ(too_big.errors, "REGEXP ERROR: regexp too big\n");
    EXPECT_EQ(too_big.pattern, nullptr);
}

// PATTERN_MAX_GROUPS pairs pass the group check but overflow the program, hence -2. The second
// pattern contains all of the first, so it is too big as well; its -99 shows that the group count
// is reported ahead of the size.
TEST(PatternCompile, GroupLimitComesBeforeTheSizeLimit) {
    std::string most, one_more;
    for (int i = 0; i < PATTERN_MAX_GROUPS; ++i) most += "()";
    one_more = most + "()";
    Compiled big(most);
    EXPECT_EQ(big.result, -2);
    EXPECT_EQ(big.errors, "REGEXP ERROR: regexp too big\n");
    Compiled too_many(one_more);
    EXPECT_EQ(too_many.result, -99);
    EXPECT_EQ(too_many.errors, "REGEXP ERROR: Too many ()\n");
}

// Nesting this deep can never fit the program; the compiler must say so, not run out of stack.
TEST(PatternCompile, DeepNestingIsTooBig) {
    // At 100000 levels a compiler that called itself for each parenthesis without a bound would
    // exhaust the stack before it could report anything. The 500 levels below show that deep
    // nesting which fits still compiles and can be searched.
    for (int depth : {3640, 100000}) {
        Compiled deep(std::string(depth, '(') + "a" + std::string(depth, ')'));
        EXPECT_EQ(deep.result, -2) << depth;
        EXPECT_EQ(deep.errors, "REGEXP ERROR: regexp too big\n") << depth;
    }
    Compiled fits(std::string(500, '(') + "a" + std::string(500, ')'));
    EXPECT_EQ(fits.result, 0);
    EXPECT_EQ(search(fits.pattern, "xa").result, 1);
}

// Entry 0 is the whole match and entry k is group k. In ((a)b)+ on "zabab" the rounds are 1..3 and
// 3..5, so group 1 ends as 3..5 and group 2 as 3..4. A new round does not clear older groups: in
// x(a|(b))*y on "xbay" the b round sets group 2 to 1..2, and the a round after it leaves that in
// place.
TEST(PatternSearch, GroupSpans) {
    struct {
        const char* pattern;
        const char* subject;
        std::vector<MATCH_SPAN> spans;
    } cases[] = {
        {"(a)*", "aaa", {{0, 3}, {2, 3}, {-1, -1}}},  // the last round counts
        {"(a)|b", "b", {{0, 1}, {-1, -1}}},           // took no part
        {"x(a|(b))*y", "xaby", {{0, 4}, {2, 3}, {2, 3}}},
        {"x(a|(b))*y", "xbay", {{0, 4}, {2, 3}, {1, 2}}},  // group 2 from an earlier round
        {"((a)b)+", "zabab", {{1, 5}, {3, 5}, {3, 4}}},
        {"(a*)(b)", "b", {{0, 1}, {0, 0}, {0, 1}}},
        {"(a)", "a", {{0, 1}}},  // fewer spans than groups
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        ASSERT_EQ(compiled.result, 0) << c.pattern;
        // The row's length decides how many spans are asked for. (a)* asks for three with a single
        // group, and the surplus entry must come back as -1, which the -7 put in here cannot be
        // mistaken for.
        std::vector<MATCH_SPAN> spans(c.spans.size(), MATCH_SPAN{-7, -7});
        ASSERT_EQ(regexec(compiled.pattern, c.subject, static_cast<int>(spans.size()), spans.data()), 1)
            << c.pattern;
        for (size_t k = 0; k < spans.size(); ++k) {
            EXPECT_EQ(spans[k].start, c.spans[k].start) << c.pattern << " span " << k;
            EXPECT_EQ(spans[k].end, c.spans[k].end) << c.pattern << " span " << k;
        }
    }
}

// Groups above 9 carry their number outside the node kind.
TEST(PatternSearch, ManyGroupsKeepTheirNumbers) {
    // The letters cycle through a to z, and group k matches the single byte at k - 1, so a wrong
    // number or a mixed-up pair of groups shows as a wrong offset. The spans run from 0 to 301,
    // and the last one belongs to no group.
    std::string pattern, subject;
    const int groups = 300;
    for (int i = 0; i < groups; ++i) {
        char c = static_cast<char>('a' + i % 26);
        pattern += std::string("(") + c + ")";
        subject += c;
    }
    Compiled compiled(pattern);
    ASSERT_EQ(compiled.result, 0) << compiled.errors;
    EXPECT_EQ(compiled.pattern->group_count, groups + 1);
    std::vector<MATCH_SPAN> spans(groups + 2);
    ASSERT_EQ(regexec(compiled.pattern, subject.c_str(), groups + 2, spans.data()), 1);
    for (int k = 1; k <= groups; ++k) {
        EXPECT_EQ(spans[k].start, k - 1) << k;
        EXPECT_EQ(spans[k].end, k) << k;
    }
    EXPECT_EQ(spans[groups + 1].start, -1);
}

// The capital letter is the complement of the class, so each byte is tried on both patterns with
// opposite expectations. The byte lists are C strings, so byte 0 cannot appear in them.
TEST(PatternSearch, ClassMembership) {
    struct {
        char letter;
        const char* members;
        const char* others;
    } cases[] = {
        {'m', "aZ09", "_ -\x80"},
        {'a', "azAZ", "09_\xe9"},
        {'b', " \t", "\n\r\vx"},
        {'c', "\x01\x1f\x7f", " a\x80"},
        {'d', "0189", "a/:"},
        {'g', "!~a0", " \x7f\x80"},
        {'l', "az", "AZ0"},
        {'p', " !~", "\t\x7f\xa0"},
        {'n', "!/:@[`{~_", "a0 \x7f"},
        {'s', " \t\n\v\f\r", "a\x01\xa0"},
        {'u', "AZ", "az@["},
        {'x', "09afAF", "gG"},
        {'w', "aZ0_", "-. \xe9"},
    };
    for (const auto& c : cases) {
        std::string lower = std::string("\\") + c.letter;
        std::string upper = std::string("\\") + static_cast<char>(c.letter - 'a' + 'A');
        Compiled in(lower), out(upper);
        ASSERT_EQ(in.result, 0);
        ASSERT_EQ(out.result, 0);
        for (const char* m = c.members; *m; ++m) {
            std::string s(1, *m);
            // The cast through unsigned char prints a byte such as 0x80 as 128 where char is
            // signed, instead of -128.
            EXPECT_EQ(search(in.pattern, s).result, 1) << lower << " on " << int(static_cast<unsigned char>(*m));
            EXPECT_EQ(search(out.pattern, s).result, 0) << upper << " on " << int(static_cast<unsigned char>(*m));
        }
        for (const char* m = c.others; *m; ++m) {
            std::string s(1, *m);
            EXPECT_EQ(search(in.pattern, s).result, 0) << lower << " on " << int(static_cast<unsigned char>(*m));
            EXPECT_EQ(search(out.pattern, s).result, 1) << upper << " on " << int(static_cast<unsigned char>(*m));
        }
        // Even the complement needs a character to consume, so neither form matches an empty
        // subject.
        EXPECT_EQ(search(in.pattern, "").result, 0);
        EXPECT_EQ(search(out.pattern, "").result, 0);
    }
}

// The * stands directly on the boundary here, not on a group around it. The search counts zero
// rounds, writes the message once and goes on: x takes 0..1 and y takes 1..2.
TEST(PatternSearch, RepeatedWordBoundaryCountsNothing) {
    Compiled compiled("x\\<*y");
    ASSERT_EQ(compiled.result, 0);
    testing::internal::CaptureStderr();
    Outcome outcome = search(compiled.pattern, "xy");
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.span.start, 0);
    EXPECT_EQ(outcome.span.end, 2);
    EXPECT_EQ(errors, "REGEXP ERROR: internal error: bad call of regrepeat\n");
}

// A word boundary has width for the compiler but consumes nothing: loops around one must
// still end, with the results an ordinary loop would give.
TEST(PatternSearch, LoopsThatConsumeNothingEnd) {
    // In (\<)+x on "-x" the + needs one round: offset 0 is no word start, so the match begins at
    // 1. In (\<|a)+b on "aab" the boundary alternative comes first and succeeds without moving, so
    // the search must still get to the a alternative to reach b at offset 2.
    const MatchCase cases[] = {
        {"(\\<)*x", "x", 1, 0, 1},
        {"(\\<)+x", "-x", 1, 1, 2},
        {"(\\<)*", "", 1, 0, 0},
        {"(\\>|a)*$", "aa", 1, 0, 2},
        {"(\\<|a)+b", "aab", 1, 0, 3},
        {"(\\<|a)+c", "aab", 0, 0, 0},
        {"((\\<)*a)+b", "aaab", 1, 0, 4},
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        ASSERT_EQ(compiled.result, 0) << c;
        Outcome outcome = search(compiled.pattern, c.subject);
        EXPECT_EQ(outcome.result, c.result) << c;
        if (c.result == 1) {
            EXPECT_EQ(outcome.span.start, c.start) << c;
            EXPECT_EQ(outcome.span.end, c.end) << c;
        }
    }
}

// A round that consumes nothing and comes back to where the loop was keeps nothing it recorded.
TEST(PatternSearch, EmptyLoopRoundRecordsNoGroup) {
    // The boundary holds at offset 0 of "b", so the group could succeed there with the empty span
    // 0..0; it must stay at -1. Outside a loop an empty group does keep its span, as (a*)(b) on
    // "b" shows in GroupSpans.
    Compiled compiled("(\\<)*");
    ASSERT_EQ(compiled.result, 0);
    MATCH_SPAN spans[2];
    EXPECT_EQ(regexec(compiled.pattern, "b", 2, spans), 1);
    EXPECT_EQ(spans[0].start, 0);
    EXPECT_EQ(spans[0].end, 0);
    EXPECT_EQ(spans[1].start, -1);
    EXPECT_EQ(spans[1].end, -1);
}

// Nested repetitions have exponentially many ways to fail; these searches must still end.
TEST(PatternSearch, NestedRepetitionsFinish) {
    // Each subject holds the literal the pattern must contain, so no shortcut rules it out.
    std::string name;
    // Builds "a_b_" and so on up to "z_txt". \w also matches the underscore, so \w+_ can divide
    // the name in a huge number of ways, and all of them fail because the name has no dot.
    for (char c = 'a'; c <= 'z'; ++c) name += std::string(1, c) + "_";
    name += "txt";
    const std::string as(40, 'a');
    // The rows below keep pointers into these strings, so they must outlive the table. In no_b the
    // a's fill 0..40, the dash is at 40 and b at 41: starts among the a's fail at the dash, and
    // (a|a)* with zero rounds matches at 41..42. The leading x in x_no_b rules out that late
    // start, so there is no match.
    const std::string no_b = as + "-b", x_no_b = "x" + no_b, no_c = as + "-c", with_b = as + "b";
    const MatchCase cases[] = {
        {"(\\w+_)+\\.txt", name.c_str(), 0, 0, 0},
        {"(a|a)*b", no_b.c_str(), 1, 41, 42},
        {"x(a|a)*b", x_no_b.c_str(), 0, 0, 0},
        {"((a+)+)+c", no_c.c_str(), 0, 0, 0},
        {"(a+)+b", with_b.c_str(), 1, 0, 41},
    };
    for (const auto& c : cases) {
        Compiled compiled(c.pattern);
        ASSERT_EQ(compiled.result, 0) << c.pattern;
        Outcome outcome = search(compiled.pattern, c.subject);
        EXPECT_EQ(outcome.result, c.result) << c.pattern;
        if (c.result == 1) {
            EXPECT_EQ(outcome.span.start, c.start);
            EXPECT_EQ(outcome.span.end, c.end);
        }
    }
}

TEST(PatternSearch, MissingArgumentsAndDamage) {
    Compiled compiled("abc");
    ASSERT_EQ(compiled.result, 0);
    MATCH_SPAN span;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(nullptr, "abc", 1, &span), -1);
    EXPECT_EQ(regexec(compiled.pattern, nullptr, 1, &span), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "REGEXP ERROR: NULL argument to regexec\nREGEXP ERROR: NULL argument to regexec\n");

    // No spans wanted is not an error.
    EXPECT_EQ(regexec(compiled.pattern, "xabc", 0, nullptr), 1);

    // This copies the record but not the program it points to. The program gets its own bytes,
    // which can be damaged while compiled keeps its pattern intact for the destructor, and
    // must_have is cleared so that it does not refer to the original either.
    COMPILED_PATTERN copy = *compiled.pattern;
    std::vector<unsigned char> program(compiled.pattern->program,
                                       compiled.pattern->program + compiled.pattern->program_size);
    copy.program = program.data();
    copy.must_have = nullptr;

    // A wrong marker is refused with -1 before any node is run, unlike the damaged nodes below,
    // which give -99. Each damaged byte is put back before the next case, so that just one fault
    // is present at a time.
    program[0] = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(&copy, "abc", 1, &span), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: corrupted regexp\n");
    program[0] = PATTERN_MAGIC;

    // Layout: marker, BRANCH at 1, EXACT at 4.
    ASSERT_EQ(program[4], 8);
    // The marker takes 1 byte and BRANCH takes 3, which puts the kind byte of EXACT at 4. The
    // ASSERT above stops the test if the layout moves, before a different byte is overwritten. The
    // link is still good here, so the unknown kind is what gets reported.
    program[4] = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(&copy, "abc", 1, &span), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: regexp corruption\n");
    program[4] = 8;

    // Byte 5 is the high part of the link from the node at 4. 0x7F makes the distance at least 127
    // * 256 = 32512, while the program for "abc" has 3 + 11 = 14 bytes.
    program[5] = 0x7F;  // EXACT's link far past the end
    testing::internal::CaptureStderr();
    EXPECT_EQ(regexec(&copy, "abc", 1, &span), -99);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: corrupted pointers\n");
}

}  // namespace
