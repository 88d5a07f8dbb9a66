/*
 * Plans the interruptions of a trial so that the same seed and settings give the same schedule,
 * and checks the form of a wrapper checkpoint. A parsed list of kinds and a trial's seed go into
 * interruption_schedule, which draws from a generator of its own until enough interruptions end
 * the run; schedule_text then renders the result. The generator's state is the only thing carried
 * from one draw to the next, so the number and order of its calls decide the whole schedule.
 */
#include "tools/slot/interrupt_plan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Parsing recognises only the kinds listed here, by the words interrupt_kind_name gives them; a
// new kind needs an entry in both.
constexpr INTERRUPT_KIND ALL_KINDS[] = {INTERRUPT_KIND::quit, INTERRUPT_KIND::abort,
                                        INTERRUPT_KIND::kill, INTERRUPT_KIND::suspend};

// A burst is one to three suspensions; each holds long enough that the wrapper's once-a-second
// poll can see it, and short enough not to dominate the trial.
constexpr uint32_t MAX_BURST = 3;
constexpr double MIN_HOLD = 0.3, MAX_HOLD = 1.5;
constexpr double MAX_GAP = 1.0;

// Signs, blanks and the empty string are refused, which strtol and strtod alone would let through.
bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

INTERRUPTION draw_interruption(INTERRUPT_RANDOM& random, const std::vector<INTERRUPT_KIND>& kinds,
                               double duration) {
    INTERRUPTION i;
    // A draw takes as many numbers whatever its kind (a burst is drawn and dropped), so no
    // kind shifts the moments drawn after it.
    i.kind = kinds[random.below(static_cast<uint32_t>(kinds.size()))];
    i.at = random.uniform() * duration;
    uint32_t count = 1 + random.below(MAX_BURST);
    // The loop runs to MAX_BURST rather than count, so each interruption takes nine numbers: kind,
    // moment, count and three pairs of hold and gap.
    for (uint32_t k = 0; k < MAX_BURST; ++k) {
        SUSPENSION s;
        s.hold = MIN_HOLD + random.uniform() * (MAX_HOLD - MIN_HOLD);
        s.gap = random.uniform() * MAX_GAP;
        if (i.kind == INTERRUPT_KIND::suspend && k < count) i.burst.push_back(s);
    }
    return i;
}

}  // namespace

const char* interrupt_kind_name(INTERRUPT_KIND kind) {
    switch (kind) {
    case INTERRUPT_KIND::quit: return "quit";
    case INTERRUPT_KIND::abort: return "abort";
    case INTERRUPT_KIND::kill: return "kill";
    case INTERRUPT_KIND::suspend: return "suspend";
    }
    return "?";
}

bool interrupt_ends_run(INTERRUPT_KIND kind) { return kind != INTERRUPT_KIND::suspend; }

// Matching is exact, without trimming. On failure only error is set, and out keeps its old value.
bool parse_interrupt_kinds(const std::string& list, std::vector<INTERRUPT_KIND>& out,
                           std::string& error) {
    std::vector<INTERRUPT_KIND> kinds;
    size_t begin = 0;
    for (;;) {
        size_t comma = list.find(',', begin);
        // An empty list or a trailing comma, as in "quit,", yields an empty word, which is refused
        // as unknown.
        std::string word = list.substr(begin, comma == std::string::npos ? std::string::npos
                                                                         : comma - begin);
        bool known = false;
        for (INTERRUPT_KIND k : ALL_KINDS) {
            if (word != interrupt_kind_name(k)) continue;
            for (INTERRUPT_KIND seen : kinds) {
                if (seen == k) {
                    error = "\"" + word + "\" is given twice";
                    return false;
                }
            }
            kinds.push_back(k);
            known = true;
        }
        if (!known) {
            error = "\"" + word + "\" is no kind of interruption (quit, abort, kill, suspend)";
            return false;
        }
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    out = kinds;
    return true;
}

uint64_t INTERRUPT_RANDOM::next() {
    // The step is odd and the sum wraps at 64 bits, so the state takes every value before it
    // repeats.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double INTERRUPT_RANDOM::uniform() {
    // The top 53 bits, divided by 2^53, fit a double exactly; the result can be 0 but never
    // reaches 1.
    return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0);
}

uint32_t INTERRUPT_RANDOM::below(uint32_t n) {
    // As uniform() stays below 1, the result stays below n: with n = 4, 0.6 gives 2. For n = 0 it
    // is 0.
    return static_cast<uint32_t>(uniform() * n);
}

uint64_t trial_seed(uint64_t seed, int number) {
    // Trial 1 uses the seed itself. Trial 3 of seed 40 gets 42, so it can be repeated alone as
    // trial 1 of seed 42.
    return seed + static_cast<uint64_t>(number) - 1;
}

std::vector<INTERRUPTION> interruption_schedule(uint64_t seed,
                                                const std::vector<INTERRUPT_KIND>& kinds,
                                                double duration, int max_restarts, int draw) {
    std::vector<INTERRUPTION> schedule;
    // Without kinds, draw_interruption would have nothing to index.
    if (kinds.empty() || max_restarts < 0) return schedule;
    INTERRUPT_RANDOM random(seed);
    // Suspensions do not count as restarts, so a list of only suspend would never end the loop
    // without this cap. With max_restarts = 2 it is 9.
    const size_t cap = 3 * (static_cast<size_t>(max_restarts) + 1);
    // The earlier draws are drawn whole and dropped.
    for (int d = 0; d <= draw; ++d) {
        schedule.clear();
        int restarts = 0;
        while (restarts < max_restarts && schedule.size() < cap) {
            schedule.push_back(draw_interruption(random, kinds, duration));
            if (interrupt_ends_run(schedule.back().kind)) ++restarts;
        }
    }
    return schedule;
}

std::string schedule_text(const std::vector<INTERRUPTION>& schedule) {
    std::string text;
    for (const INTERRUPTION& i : schedule) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s@%.2fs", text.empty() ? "" : " ",
                      interrupt_kind_name(i.kind), i.at);
        text += buf;
        if (i.burst.size() > 1) text += "(x" + std::to_string(i.burst.size()) + ")";
    }
    return text;
}

bool wrapper_checkpoint_well_formed(const std::string& text, int ntasks, std::string& why) {
    std::string line = text;
    // "\r\n" is tried first, or its '\r' would stay and spoil the digits. Just one line end is
    // removed, so an extra blank line is refused.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
    else if (!line.empty() && line.back() == '\n') line.pop_back();
    else {
        why = text.empty() ? "empty" : "no line end";
        return false;
    }
    size_t blank = line.find(' ');
    std::string count = line.substr(0, blank);
    // Without a blank the CPU part is empty and fails below; a second blank stays in it and fails
    // the digit check.
    std::string cpu = blank == std::string::npos ? "" : line.substr(blank + 1);
    size_t dot = cpu.find('.');
    // Exactly six decimals are required: "12.345678" has its dot at 2, and 9 - 2 - 1 = 6. A number
    // cut short is thereby refused.
    bool cpu_ok = dot != std::string::npos && all_digits(cpu.substr(0, dot)) &&
                  cpu.size() - dot - 1 == 6 && all_digits(cpu.substr(dot + 1));
    if (!all_digits(count) || !cpu_ok) {
        why = "not \"TASKS CPU\": \"" + line.substr(0, 60) + "\"";
        return false;
    }
    long n = std::strtol(count.c_str(), nullptr, 10);
    // Nine digits fit a 32-bit long, so longer counts are refused by length, whatever strtol made
    // of them. A count equal to ntasks is accepted.
    if (count.size() > 9 || n > ntasks) {
        why = "names " + count + " tasks done of " + std::to_string(ntasks);
        return false;
    }
    // A long enough run of digits passes the checks above yet overflows to infinity here.
    if (!std::isfinite(std::strtod(cpu.c_str(), nullptr))) {
        why = "CPU time out of range";
        return false;
    }
    return true;
}
