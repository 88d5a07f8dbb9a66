// vorna_slot's command line. Portable, so the parser is unit-tested in both presets.
#pragma once

#include <string>
#include <vector>

#include "tools/slot/slot_check.h"
#include "tools/slot/slot_config.h"

struct SLOT_CLI {
    SLOT_OPTIONS options;
    std::string events_file;      // --events FILE: JSON lines of every message
    std::string print_init_data;  // --print-init-data FILE: parse, write back, exit
    bool help = false;
    bool version = false;  // --version: print the version, exit
    bool quiet = false;  // --quiet: only the final report
    bool check = false;  // --check [DIR]: lint DIR's job.xml, run nothing
    CHECK_OPTIONS check_options;
};

// Parses the words after the program name. Returns 0, or 2 with a one-line reason in `error`
// (2 is vorna_slot's exit status for bad usage).
int parse_slot_command_line(const std::vector<std::string>& args, SLOT_CLI& out,
                            std::string& error);

// The text `--help` prints and bad usage repeats.
const char* slot_usage_text();
