// vorna_slot --check: reads a slot's or project's job.xml with the wrapper's own grammar and
// shows what the wrapper would make of it: errors for what stops the job, warnings for what the
// wrapper reads otherwise than it is written or passes over without a word. Portable.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct CHECK_OPTIONS {
    std::string dir = ".";  // holds job.xml; the names in the job are relative to it
    int nthreads = 1;       // what "$NTHREADS" stands for
    bool nthreads_given = false;
    // What "$PROJECT_DIR" stands for; unset: dir itself, as for a run (empty: ".", as the
    // wrapper makes it).
    std::optional<std::string> project_dir;
    bool strict = false;  // warnings alone make the status 2
};

// Exit statuses of a check.
enum : int {
    CHECK_OK = 0,        // the job would run (there may be warnings)
    CHECK_ERROR = 1,     // it would not: job.xml is missing or does not parse, a value or pattern
                         // is refused, a program is missing
    CHECK_WARNINGS = 2,  // with strict: it would run, with warnings
};

// Writes the report to out and returns the exit status. Works in options.dir and returns to the
// current directory before it returns.
int check_job(const CHECK_OPTIONS& options, FILE* out);
