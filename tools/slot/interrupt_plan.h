// What `vorna_slot --interrupt` decides before it touches a process: the kinds of interruption,
// each trial's schedule drawn from its seed, and the check of the wrapper's checkpoint file
// between restarts. Portable, so a seed's schedule is the same on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class INTERRUPT_KIND {
    quit,     // the client's "<quit/>"
    abort,    // the client's "<abort/>"
    kill,     // the wrapper is terminated at once, as a power loss leaves it
    suspend,  // a burst of "<suspend/>" and "<resume/>"; the run goes on afterwards
};

const char* interrupt_kind_name(INTERRUPT_KIND kind);
// True for the kinds after which the job must be started again.
bool interrupt_ends_run(INTERRUPT_KIND kind);

// "quit,abort,kill,suspend" (any subset, any order). False with a one-line reason for an empty
// list, an unknown word or a word given twice.
bool parse_interrupt_kinds(const std::string& list, std::vector<INTERRUPT_KIND>& out,
                           std::string& error);

// One suspension of a burst: how long the job stays suspended, then how long it runs before the
// next suspension (or before the burst is over).
struct SUSPENSION {
    double hold = 0;
    double gap = 0;
};

struct INTERRUPTION {
    INTERRUPT_KIND kind = INTERRUPT_KIND::quit;
    // Seconds after the start of the run, or after the end of the burst before it in the same
    // run.
    double at = 0;
    std::vector<SUSPENSION> burst;  // suspend only
};

// A generator defined bit for bit (splitmix64): the standard library's distributions differ
// between implementations, and a failing trial's seed must reproduce it anywhere.
class INTERRUPT_RANDOM {
public:
    explicit INTERRUPT_RANDOM(uint64_t seed) : state_(seed) {}
    uint64_t next();
    // Uniform in [0, 1).
    double uniform();
    // Uniform in [0, n); n > 0.
    uint32_t below(uint32_t n);

private:
    uint64_t state_;
};

// The seed of trial `number` (counted from 1) of a run with `seed`: trial 1 uses S, trial n
// uses S + n - 1, so `--interrupt 1 --seed` with a failing trial's seed repeats it alone.
uint64_t trial_seed(uint64_t seed, int number);

// The interruptions of one trial, in order: moments uniform over [0, duration), kinds uniform
// over `kinds`, until `max_restarts` of them end a run. A burst of suspensions does not end the
// run, so their number is capped (a job that is only ever suspended still finishes). `draw`
// counts the schedules drawn before from the same seed: a trial whose interruptions all came
// after the job had finished is drawn again, the same way from the same seed everywhere.
std::vector<INTERRUPTION> interruption_schedule(uint64_t seed,
                                                const std::vector<INTERRUPT_KIND>& kinds,
                                                double duration, int max_restarts, int draw = 0);

// "quit@1.84s kill@0.52s suspend@2.10s(x2)".
std::string schedule_text(const std::vector<INTERRUPTION>& schedule);

// Whether the text of wrapper_checkpoint.txt is what the wrapper writes: one line of the tasks
// completed (0 to `ntasks`) and the CPU seconds in fixed notation, "%d %f" and a line end.
// False with the reason otherwise; an empty file is malformed too (a write cut short).
bool wrapper_checkpoint_well_formed(const std::string& text, int ntasks, std::string& why);
