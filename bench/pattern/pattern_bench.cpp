// Times the pattern search over 100,000 generated slot-directory names for the patterns jobs
// use, beside the former backtracking search on the same names, and the search alone on the
// patterns that made the backtracking search run for days (255-character names).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "archives/pattern.h"
#include "pattern_backtrack.h"

namespace {

using SEARCH_FUNCTION = int (*)(const COMPILED_PATTERN*, const char*, int, MATCH_SPAN*);

// The generator is seeded with a constant and reduced with plain remainders, so every run builds
// the same list and timings from two runs compare like with like. A name is a stem, up to three
// numeric parts and an extension, such as "out_12_7.dat". Duplicates can occur and are kept.
std::vector<std::string> slot_names(size_t count) {
    std::mt19937 random(42);
    const char* stems[] = {"result", "out", "output", "checkpoint", "stderr", "init_data", "job",
                           "layout", "sample_run", "vorna_lockfile", "wrapper_checkpoint"};
    const char* extensions[] = {".txt", ".dat", ".log", ".xml", ".out", ".bin", "", ".tar.gz"};
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The divisors here and for the extensions are the lengths of the two arrays, 11 and 8.
        // Change them together with the arrays, or entries are never picked or the index runs past
        // the end.
        std::string name = stems[random() % 11];
        int parts = static_cast<int>(random() % 4);
        for (int p = 0; p < parts; ++p) name += "_" + std::to_string(random() % 1000);
        name += extensions[random() % 8];
        names.push_back(name);
    }
    return names;
}

// The caller owns the returned pattern and releases it with std::free. A pattern that does not
// compile ends the whole benchmark with status 1.
COMPILED_PATTERN* compile(const char* text) {
    COMPILED_PATTERN* pattern = nullptr;
    if (re_comp_w(&pattern, text) != 0) std::exit(1);
    return pattern;
}

// Best of a few rounds, in microseconds per name; matches counts the names selected.
double time_per_name(SEARCH_FUNCTION search, const COMPILED_PATTERN* pattern,
                     const std::vector<std::string>& names, int rounds, long* matches) {
    // Larger than any real timing, so the first round always replaces it. Keeping the minimum
    // drops rounds slowed by other work on the machine.
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        long found = 0;
        auto start = std::chrono::steady_clock::now();
        for (const std::string& name : names) {
            MATCH_SPAN span;
            found += search(pattern, name.c_str(), 1, &span) == 1;
        }
        std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        // The division needs at least one name in the list.
        best = std::min(best, took.count() / static_cast<double>(names.size()));
        *matches = found;
    }
    return best;
}

// Only whole units are added, so the result may be shorter than length: "ab-" up to 251 gives 83
// units, 249 characters. The unit must not be empty, or the loop would never end.
std::string repeated(const std::string& unit, size_t length) {
    std::string s;
    while (s.size() + unit.size() <= length) s += unit;
    return s;
}

}  // namespace

int main() {
    const std::vector<std::string> names = slot_names(100000);
    const char* ordinary[] = {"\\.txt$", "^out", "result_[0-9]*7\\.dat", "(\\w+_)+\\d+\\.(txt|log)$", "out"};
    std::printf("ordinary patterns, 100,000 names (us per name; best of 5)\n");
    std::printf("%-28s %10s %12s %8s %8s\n", "pattern", "search", "backtracking", "ratio", "matches");
    for (const char* text : ordinary) {
        COMPILED_PATTERN* pattern = compile(text);
        long ours_found = 0, reference_found = 0;
        // Both searches read the same compiled pattern, so compiling stays outside the timing. A
        // printed ratio below 1 means regexec was the faster.
        double ours = time_per_name(regexec, pattern, names, 5, &ours_found);
        double reference = time_per_name(backtrack_regexec, pattern, names, 5, &reference_found);
        std::printf("%-28s %10.3f %12.3f %8.2f %8ld%s\n", text, ours, reference, ours / reference, ours_found,
                    ours_found == reference_found ? "" : "  (MATCH COUNTS DIFFER)");
        std::free(pattern);
    }

    // Subjects repeat text that a pattern can split in many ways. With "x(a|a)*b", each of the 252
    // a's can take either branch, and the '-' before the final b defeats them all. Without the
    // leading x, the last b matches alone.
    const size_t N = 255;
    struct SLOW {
        const char* pattern;
        std::string subject;
    } slow[] = {
        {"^(\\w*\\>[-.]?)+\\.out$", repeated("ab-", N - 4) + "x.ou"},
        {"^(\\w*\\>[-.]?)+\\.out$", repeated("ab.", N - 4) + ".out"},
        {"((\\>|-)+)+c$", "c" + std::string(N - 1, '-')},
        {"(a|a)*b", std::string(N - 3, 'a') + "-b"},
        {"x(a|a)*b", "x" + std::string(N - 3, 'a') + "-b"},
        {"((a+)+)+c", std::string(N - 1, 'a') + "-"},
        {"(\\w+_)+\\.txt", repeated("ab_", N - 3) + "txt"},
        {"((\\w|_)*_)*\\.(txt|log)$", repeated("ab_", N - 3) + "txt"},
        {"(.+)*x", std::string(N, 'y')},
        {"((\\<|\\>|a)+)*$", std::string(N - 1, 'a') + "-"},
        {"(\\<\\w+\\>\\W*)+;", repeated("word ", N)},
        {"((((a|ab)+)+)+)+c$", std::string(N - 2, 'a') + "-c"},
        {"((a+)+)+c$", std::string(N - 2, 'a') + "-c"},
    };
    std::printf("\npathological patterns, 255-character names (ms per name; best of 20)\n");
    double worst = 0;
    for (const SLOW& s : slow) {
        COMPILED_PATTERN* pattern = compile(s.pattern);
        long found = 0;
        std::vector<std::string> one{s.subject};
        // Only regexec runs on these patterns. With one name in the list, the microseconds per
        // name are that single search's time, and dividing by 1000 gives milliseconds.
        double ms = time_per_name(regexec, pattern, one, 20, &found) / 1000.0;
        worst = std::max(worst, ms);
        std::printf("%-30s %8.4f  (%s)\n", s.pattern, ms, found ? "match" : "no match");
        std::free(pattern);
    }
    std::printf("worst pathological case: %.4f ms per name (target: under 10 ms)\n", worst);
    // The status is 0 even when match counts differ or the target is missed; both show only in the
    // printed text.
    return 0;
}
