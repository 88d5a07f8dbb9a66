// vorna_slot's command line. Portable, so the parser is unit-tested in both presets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/slot/slot_check.h"
#include "tools/slot/interrupt_plan.h"
#include "tools/slot/slot_config.h"

// `--interrupt N` and the options that shape its trials.
struct INTERRUPT_CLI {
    int trials = 0;  // 0: a plain run
    bool seed_given = false;
    uint64_t seed = 0;
    std::vector<INTERRUPT_KIND> kinds = {INTERRUPT_KIND::quit, INTERRUPT_KIND::abort,
                                         INTERRUPT_KIND::kill, INTERRUPT_KIND::suspend};
    int max_restarts = 3;
    std::string template_dir;         // --template DIR: what each fresh slot is copied from
    std::string reference_dir;        // --reference DIR: a finished slot that replaces the reference run
    std::vector<std::string> ignore;  // --ignore PATTERN, repeatable
    int parallel = 1;                 // --parallel P: trials run at the same time
};

struct SLOT_CLI {
    SLOT_OPTIONS options;
    std::string events_file;      // --events FILE: JSON lines of every message
    std::string print_init_data;  // --print-init-data FILE: parse, write back, exit
    bool help = false;
    bool version = false;  // --version: print the version, exit
    bool quiet = false;    // --quiet: only the final report
    bool check = false;    // --check [DIR]: lint DIR's job.xml, run nothing
    CHECK_OPTIONS check_options;
    std::string check_option;  // an option of --check's that was given (for the complaint)
    INTERRUPT_CLI interrupt;
};

// Parses the words after the program name. Returns 0, or 2 with a one-line reason in `error`
// (2 is vorna_slot's exit status for bad usage).
int parse_slot_command_line(const std::vector<std::string>& args, SLOT_CLI& out,
                            std::string& error);

// The text `--help` prints and bad usage repeats.
const char* slot_usage_text();
