// Whether an interrupted job ended with the outputs of an uninterrupted run: the files the
// reference run created, compared with the same names in a trial's slot. Portable.
#pragma once

#include <string>
#include <vector>

#include "runner/job.h"

// Names (relative, '/' separators) matched by any of a list of patterns in the job's own
// pattern language, as `--ignore` gives them.
class NAME_PATTERNS {
public:
    // False with a one-line reason when a pattern does not compile.
    bool add(const std::string& pattern, std::string& error);
    bool matches(const std::string& name) const;
    bool empty() const { return patterns_.empty(); }

private:
    std::vector<PATTERN_PTR> patterns_;
};

struct OUTPUT_RULES {
    // The slot template's files and the members of its input archives: inputs, which no
    // output comparison looks at.
    std::vector<std::string> inputs;
    // Files whose content depends by design on when the job was stopped: the wrapper's and the
    // runtime's own (log, checkpoint, markers) and the tasks' checkpoint and progress files.
    std::vector<std::string> bookkeeping;
    // ZIP archives the job packs: compared member by member (name, size, CRC), since the
    // archive's own bytes carry the members' times.
    std::vector<std::string> archives;
    // `--ignore`: files and archive members whose content may differ by design.
    const NAME_PATTERNS* ignore = nullptr;
};

// The files and archive members a slot client or the wrapper itself writes, whatever the job:
// the start of OUTPUT_RULES::bookkeeping.
std::vector<std::string> runtime_bookkeeping_files();

// The rules for a job whose slot template is `template_dir`: its files and what its input
// archives hold are the inputs; its job.xml (a link file followed), read with the wrapper's own
// grammar, names the tasks' checkpoint and progress files
// and the output archive. `ntasks` is the job's task count. False with a one-line reason when
// job.xml cannot be read.
bool job_output_rules(const std::string& template_dir, OUTPUT_RULES& rules, int& ntasks,
                      std::string& error);

// The reference run's outputs: the files in `reference_dir` that are no input, no bookkeeping
// and not ignored, sorted.
std::vector<std::string> reference_outputs(const std::string& reference_dir,
                                           const OUTPUT_RULES& rules);

// Each way in which the outputs in `trial_dir` differ from those in `reference_dir`, one line
// a file ("primes.txt: missing", "out.txt: line 2 differs: ..."), in name order; empty when
// every output is present with the same content.
std::vector<std::string> output_differences(const std::string& reference_dir,
                                            const std::string& trial_dir,
                                            const OUTPUT_RULES& rules);
