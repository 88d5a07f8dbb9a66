// What the grammar's notes (JOB_NOTE) mean for whoever wrote job.xml: the places where the
// wrapper reads the file otherwise than it was written, or stops reading it, one line each. The
// wrapper logs these lines and vorna_slot --check prints them, in the same words. Portable.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "runner/job.h"

struct JOB_READING {
    // Each line begins with "line N: ".
    std::vector<std::string> errors, warnings, infos;
    std::vector<std::string> patterns;  // the filename texts, in file order
    // The pattern compiler's line for a pattern that does not compile, before its note comes.
    std::string pattern_error;

    void note(const JOB_NOTE& n);

private:
    // Unknown elements still open, innermost last: what they hold is theirs and is not listed
    // again.
    struct OPEN {
        std::string context, name;
    };
    std::vector<OPEN> unknown;
    std::map<std::string, int> seen;  // element name -> first line, in the element being read
    int output_name_line = 0;         // the first zipfilename of any zip_output
    // The value of each number and flag the wrapper holds so far in the task being read.
    std::map<std::string, double> values;

    bool inside_unknown(const std::string& context) const;
    void unknown_element(const JOB_NOTE& n);
    void end_tag(const JOB_NOTE& n);
    void element(const JOB_NOTE& n);
    void value(const JOB_NOTE& n);
    void stopped(const JOB_NOTE& n);
};

// A number or flag field's value as the messages show it: "1.5", "600 s", "0 (no limit)", "on".
std::string job_value_shown(const std::string& name, double value);

// The known name nearest to name by edit distance, or empty when none is near enough to be a
// likely typing slip.
std::string nearest_name(const std::string& name, const char* const* known, size_t count);
