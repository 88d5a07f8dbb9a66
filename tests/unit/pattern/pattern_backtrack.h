// The matcher's former backtracking search, as a reference for tests and benchmarks.
#pragma once

#include "archives/pattern.h"

// regexec's contract, searched by a depth-first walk.
int backtrack_regexec(const COMPILED_PATTERN* pattern, const char* subject, int n, MATCH_SPAN* spans);
