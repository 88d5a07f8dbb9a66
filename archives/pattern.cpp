#include "archives/pattern.h"

#include <cstdio>

void report_pattern_error(const char* message) {
    std::fprintf(stderr, "REGEXP ERROR: %s\n", message);
}

int re_comp_w(COMPILED_PATTERN** out, const char* pattern) {
    (void)out;
    (void)pattern;
    report_pattern_error("out of space");
    return -3;
}

int regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans) {
    (void)pattern;
    (void)subject;
    (void)n;
    (void)spans;
    return -1;
}
