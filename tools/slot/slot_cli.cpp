/*
 * Turns the words after the program name into a filled SLOT_CLI, or into status 2 with a one-line
 * complaint. parse_slot_command_line has parse_options walk the leading option words; each is
 * looked up in the OPTIONS table, whose entry writes straight into the caller's SLOT_CLI through a
 * short-lived PARSE. What remains from the first non-option word on is then read according to the
 * mode: help or version, a check, printing init data, or a run. Option values are judged one by
 * one while parsing, and rules between options only afterwards, so options may come in any order.
 * On failure the SLOT_CLI may be partly filled.
 */
#include "tools/slot/slot_cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstddef>

// The defaults and limits quoted here are plain text, tied to neither the OPTIONS table nor the
// struct defaults: a new option or a changed default has to be edited here as well. The result is
// a string literal, so the caller never frees it.
const char* slot_usage_text() {
    return "usage: vorna_slot [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
           "       vorna_slot --print-init-data FILE\n"
           "       vorna_slot --check [--nthreads N] [--project-dir DIR] [--strict] [DIR]\n"
           "\n"
           "Runs PROGRAM in a slot directory the way the volunteer-computing client does: writes\n"
           "init_data.xml, creates the shared segment, starts PROGRAM there, sends heartbeats and\n"
           "control requests, shows its progress and every message it sends, and reports its exit\n"
           "code and marker files. Exits with PROGRAM's exit code.\n"
           "\n"
           "Slot and init data:\n"
           "  --slot DIR                 slot directory, created when missing (default: .)\n"
           "  --init-data FILE           start from this init data file instead of the defaults\n"
           "  --no-init-data             write no init_data.xml (the application runs standalone)\n"
           "  --comm-obj-name NAME       segment name suffix (default: unique to this run)\n"
           "  --project-dir DIR          project_dir (default: the slot directory)\n"
           "  --wu-cpu-time S            CPU seconds of earlier runs of the job (wu_cpu_time)\n"
           "  --checkpoint-period S      checkpoint_period in seconds (default 300)\n"
           "  --fraction-done-start X    fraction_done_start (default 0)\n"
           "  --fraction-done-end X      fraction_done_end (default 1)\n"
           "  --client-pid self|none|PID process the application watches (default: self); with\n"
           "                             none it judges the client by heartbeats alone\n"
           "  --local-segment            create the segment under its bare name only, not in the\n"
           "                             global namespace\n"
           "\n"
           "Messages:\n"
           "  --heartbeat-period S       seconds between heartbeats (default 1)\n"
           "  --no-heartbeat             send no heartbeats\n"
           "  --at S:REQUEST             send REQUEST S seconds after the start; repeatable.\n"
           "                             REQUEST: suspend, resume, quit, abort, reread (reread\n"
           "                             the init data), network (network available) or text:RAW\n"
           "                             (RAW sent as it is)\n"
           "  --events FILE              write every message in and out as a JSON line to FILE\n"
           "  --timeout S                after S seconds send quit, and end the application 5 s\n"
           "                             later if it still runs; vorna_slot then exits with 124\n"
           "  --quiet                    show only the final report\n"
           "\n"
           "Interruption trials (PROGRAM is the wrapper):\n"
           "  --interrupt N              run the job once without interruption, then N times,\n"
           "                             each in a fresh slot, stopping it at random moments and\n"
           "                             starting it again until it finishes; each trial must end\n"
           "                             with the reference run's outputs\n"
           "  --template DIR             the files the job starts with (job.xml, programs, inputs)\n"
           "  --reference DIR            a finished slot to compare with, instead of a reference run\n"
           "  --seed S                   seed of trial 1 (trial n uses S + n - 1; default: the\n"
           "                             clock); --interrupt 1 --seed S repeats the trial of seed\n"
           "                             S alone, as the summary's repeat line does\n"
           "  --kinds LIST               quit, abort, kill, suspend, comma-separated (default: all)\n"
           "  --max-restarts K           restarts per trial before it may run to the end (default 3)\n"
           "  --ignore PATTERN           an output whose content may differ by design; a pattern\n"
           "                             of job.xml's own language; repeatable\n"
           "  --parallel P               trials run at the same time (default 1)\n"
           "  With --interrupt, --slot names the folder for the trial slots (default\n"
           "  vorna_interrupt; not inside the template or around it); the exit status is 0\n"
           "  when every trial passed, 1 otherwise.\n"
           "\n"
           "Other:\n"
           "  --print-init-data FILE     parse an init data file and write it back to standard\n"
           "                             output in the form the client writes\n"
           "  --check [DIR]              read DIR's job.xml (default: the slot) as the wrapper\n"
           "                             would and show what it would run, with warnings for what\n"
           "                             it would ignore; with --nthreads N for $NTHREADS and\n"
           "                             --strict to exit 2 on warnings. Exits 0 when the job\n"
           "                             would run, 1 when it would not\n"
           "  --help, -h                 show this text\n"
           "  --version                  show the version\n"
           "\n"
           "Keys, when standard input is a console: s suspend, r resume, q quit, a abort.\n"
           "\n"
           "Exit status: PROGRAM's exit code; 2 bad usage; 3 the slot, the init data or the\n"
           "events file could not be prepared; 4 the shared segment could not be created;\n"
           "5 PROGRAM could not be found or started; 124 PROGRAM was ended at the time limit.\n";
}

namespace {

// Accepts what strtod accepts in full, such as "1e3" or "0.5", and leaves `out` untouched on
// failure. The empty string needs its own test: strtod would convert nothing, yet `end` would
// already point at the terminator and look like success.
bool to_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    // strtod sets errno on a range error but never clears it, so an old value would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    // Three separate refusals: out of range ("1e999"), trailing text ("5s" stops at the s), and
    // the words "inf" and "nan", which strtod converts without complaint.
    if (errno != 0 || *end != '\0' || !std::isfinite(d)) return false;
    out = d;
    return true;
}

// A decimal whole number from 1 to `max`, digits only.
bool to_count(const std::string& text, unsigned long long max, unsigned long long& out) {
    // strtoull alone would skip leading blanks and take a sign, turning "-1" into a huge value;
    // the digit test rules that out. 20 digits is the length of the largest 64-bit value, and a
    // 20-digit number above it is caught by errno below.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v == 0 || v > max) return false;
    out = v;
    return true;
}

// The state one option works on: what is being filled, and where its complaint goes.
struct PARSE {
    // Both references point at the caller's objects; parse_options builds a new PARSE for each
    // option word and drops it after the apply call.
    SLOT_CLI& cli;
    std::string& error;
    std::string name;  // the option as written, for the complaint
    SLOT_OPTIONS& o() { return cli.options; }
    // Always returns false, so a handler can end with `test || p.fail(...)`. `why` brings its own
    // leading space or colon: "--slot" and " needs a directory" join to one sentence.
    bool fail(const std::string& why) {
        error = name + why;
        return false;
    }
    // A negative number is still written to `d` before it is refused, which is why the handlers
    // parse into a local and copy it to the options only on success.
    bool seconds(const std::string& v, double& d) {
        return (to_number(v, d) && d >= 0) || fail(": not a number of seconds: \"" + v + "\"");
    }
    // Zero passes seconds() and is refused here. `zero_hint` is appended to that complaint alone,
    // to name the option that does mean zero.
    bool positive_seconds(const std::string& v, double& d, const char* zero_hint) {
        return seconds(v, d) && (d > 0 || fail(std::string(" must be above 0") + zero_hint));
    }
    // `max` must not exceed the largest int, or the cast below would change the value. `n` keeps
    // its old value on failure.
    bool count(const std::string& v, unsigned long long max, int& n) {
        unsigned long long c = 0;
        if (!to_count(v, max, c)) return fail(": a whole number from 1 to " + std::to_string(max) + ", not \"" + v + "\"");
        n = static_cast<int>(c);
        return true;
    }
};

using APPLY = bool (*)(PARSE& p, const std::string& value);

// `takes_value` decides whether parse_options consumes a further word; an entry without a value
// gets an empty string. `apply` is a plain function pointer, so the lambdas in the table cannot
// capture and reach everything through PARSE.
struct OPTION {
    const char* name;
    bool takes_value;
    APPLY apply;
};

// When an option is repeated the later one overwrites the earlier, except --at and --ignore, which
// append. The same holds for options sharing a field: "--no-heartbeat --heartbeat-period 2" ends
// with 2, the reverse order with 0.
const OPTION OPTIONS[] = {
    {"--help", false, [](PARSE& p, const std::string&) { return p.cli.help = true; }},
    {"--version", false, [](PARSE& p, const std::string&) { return p.cli.version = true; }},
    {"--quiet", false, [](PARSE& p, const std::string&) { return p.cli.quiet = true; }},
    {"--check", false, [](PARSE& p, const std::string&) { return p.cli.check = true; }},
    {"--strict", false, [](PARSE& p, const std::string&) {
         // Remembered rather than refused at once, because --check may still follow;
         // parse_slot_command_line complains if it never came.
         p.cli.check_option = "--strict";
         return p.cli.check_options.strict = true;
     }},
    {"--nthreads", true, [](PARSE& p, const std::string& v) {
         p.cli.check_option = "--nthreads";
         p.cli.check_options.nthreads_given = true;
         return p.count(v, 0x7fffffffULL, p.cli.check_options.nthreads);
     }},
    {"--no-init-data", false, [](PARSE& p, const std::string&) {
         p.o().write_init_data = false;
         return true;
     }},
    {"--no-heartbeat", false, [](PARSE& p, const std::string&) {
         // 0 stands for no heartbeats. --heartbeat-period refuses 0, so on the command line only
         // this option can set it.
         p.o().heartbeat_period = 0;
         return true;
     }},
    {"--local-segment", false, [](PARSE& p, const std::string&) {
         p.o().global_segment = false;
         return true;
     }},
    {"--slot", true, [](PARSE& p, const std::string& v) {
         p.o().slot_dir = v;
         return !v.empty() || p.fail(" needs a directory");
     }},
    {"--init-data", true, [](PARSE& p, const std::string& v) {
         p.o().init_data_file = v;
         return true;
     }},
    {"--print-init-data", true, [](PARSE& p, const std::string& v) {
         p.cli.print_init_data = v;
         return true;
     }},
    {"--events", true, [](PARSE& p, const std::string& v) {
         p.cli.events_file = v;
         return true;
     }},
    {"--comm-obj-name", true, [](PARSE& p, const std::string& v) {
         // The name becomes part of a kernel object name, where a backslash would pick a
         // namespace; it must also fit the init data field.
         if (v.empty() || v.size() > 244 || v.find('\\') != std::string::npos)
             return p.fail(": a name of 1 to 244 characters without a backslash");
         p.o().comm_obj_name = v;
         return true;
     }},
    {"--project-dir", true, [](PARSE& p, const std::string& v) {
         // Shared by a run and a check: finish_check_words copies it into the check's options.
         p.o().project_dir = v;
         return true;
     }},
    {"--wu-cpu-time", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         // The comma expression stores the value and yields true, and is reached only when
         // seconds() succeeded.
         return p.seconds(v, d) && (p.o().wu_cpu_time = d, true);
     }},
    {"--checkpoint-period", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         return p.seconds(v, d) && (p.o().checkpoint_period = d, true);
     }},
    {"--fraction-done-start", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         // Uses to_number rather than seconds(), so negative values are taken too; the only demand
         // is a finite number.
         if (!to_number(v, d)) return p.fail(": not a number: \"" + v + "\"");
         p.o().fraction_done_start = d;
         return true;
     }},
    {"--fraction-done-end", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         if (!to_number(v, d)) return p.fail(": not a number: \"" + v + "\"");
         p.o().fraction_done_end = d;
         return true;
     }},
    {"--client-pid", true, [](PARSE& p, const std::string& v) {
         int pid = 0;
         if (v == "self") {
             p.o().client_pid_mode = CLIENT_PID_MODE::own;
         } else if (v == "none") {
             p.o().client_pid_mode = CLIENT_PID_MODE::none;
         } else if (p.count(v, 0x7fffffffULL, pid)) {
             p.o().client_pid_mode = CLIENT_PID_MODE::given;
             p.o().client_pid = pid;
         } else {
             // count() has already left its own complaint in `error`; this one replaces it, so
             // that "abc" is answered with the two words as well as the number.
             return p.fail(": self, none or a process id, not \"" + v + "\"");
         }
         return true;
     }},
    {"--heartbeat-period", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         return p.positive_seconds(v, d, " (use --no-heartbeat for none)") &&
                (p.o().heartbeat_period = d, true);
     }},
    {"--timeout", true, [](PARSE& p, const std::string& v) {
         double d = 0;
         return p.positive_seconds(v, d, "") && (p.o().timeout = d, true);
     }},
    {"--at", true, [](PARSE& p, const std::string& v) {
         SLOT_REQUEST r;
         std::string why;
         if (!parse_scheduled_request(v, r, why)) return p.fail(": " + why);
         // Requests are kept in the order of the command line; nothing is sorted by time here.
         p.o().schedule.push_back(r);
         return true;
     }},
    {"--interrupt", true, [](PARSE& p, const std::string& v) {
         // count() refuses 0, so `trials == 0` reliably means that --interrupt was not given;
         // check_combinations depends on that.
         return p.count(v, 100000, p.cli.interrupt.trials);
     }},
    {"--template", true, [](PARSE& p, const std::string& v) {
         p.cli.interrupt.template_dir = v;
         return !v.empty() || p.fail(" needs a directory");
     }},
    {"--reference", true, [](PARSE& p, const std::string& v) {
         p.cli.interrupt.reference_dir = v;
         return !v.empty() || p.fail(" needs a directory");
     }},
    {"--seed", true, [](PARSE& p, const std::string& v) {
         // Every 64-bit value is a seed, 0 included, so that any printed seed can be given back.
         errno = 0;
         // to_count cannot serve here because it refuses 0. The digit test again keeps signs and
         // blanks away from strtoull.
         if (v.empty() || v.size() > 20 || v.find_first_not_of("0123456789") != std::string::npos)
             return p.fail(": a whole number, not \"" + v + "\"");
         p.cli.interrupt.seed = std::strtoull(v.c_str(), nullptr, 10);
         // A separate flag is needed since 0 is a valid seed and cannot mark a missing one.
         p.cli.interrupt.seed_given = true;
         // On overflow strtoull returns the largest value, which is itself a valid seed, so only
         // errno tells them apart: 18446744073709551615 passes, 18446744073709551616 does not.
         return errno == 0 || p.fail(": too large: \"" + v + "\"");
     }},
    {"--kinds", true, [](PARSE& p, const std::string& v) {
         std::string why;
         return parse_interrupt_kinds(v, p.cli.interrupt.kinds, why) || p.fail(": " + why);
     }},
    {"--max-restarts", true, [](PARSE& p, const std::string& v) {
         return p.count(v, 1000, p.cli.interrupt.max_restarts);
     }},
    {"--ignore", true, [](PARSE& p, const std::string& v) {
         p.cli.interrupt.ignore.push_back(v);
         return !v.empty() || p.fail(" needs a pattern");
     }},
    {"--parallel", true, [](PARSE& p, const std::string& v) {
         return p.count(v, 64, p.cli.interrupt.parallel);
     }},
};

// Matches whole names only, with no abbreviations. The pointer leads into the static table; null
// means unknown.
const OPTION* find_option(const std::string& name) {
    for (const OPTION& o : OPTIONS)
        if (name == o.name) return &o;
    return nullptr;
}

// The options before the program: "--name VALUE" and "--name=VALUE" both work. Leaves `i` at
// the program's word.
bool parse_options(const std::vector<std::string>& args, size_t& i, SLOT_CLI& out,
                   std::string& error) {
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--" is consumed and ends the options, so in "-- -tool" the word "-tool" becomes the
        // program.
        if (a == "--") {
            ++i;
            return true;
        }
        if (a == "-h" || a == "-?") {
            // Parsing goes on after a help request, so a bad option later on the line still gives
            // status 2 instead of the help.
            out.help = true;
            continue;
        }
        // A single-dash word is a mistyped option far more often than a program's name; such a
        // program can still be named after "--".
        if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
            error = "unknown option " + a + " (options begin with --)";
            return false;
        }
        // Anything left that does not begin with "--" is the program's word, including an empty
        // word and a lone "-". `i` stays on it.
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) return true;
        // Splits at the first "=" only: "--at=5:text:a=b" gives the name "--at" and the value
        // "5:text:a=b". With no "=", substr takes the whole word.
        size_t eq = a.find('=');
        PARSE p{out, error, a.substr(0, eq)};
        const OPTION* option = find_option(p.name);
        if (!option) {
            error = "unknown option " + p.name;
            return false;
        }
        std::string value;
        if (eq != std::string::npos) {
            // Even "--quiet=" with nothing behind it is refused.
            if (!option->takes_value) return p.fail(" takes no value");
            value = a.substr(eq + 1);
        } else if (option->takes_value) {
            if (i + 1 >= args.size()) return p.fail(" needs a value");
            // The next word is taken whatever it looks like, so "--timeout -1" reaches the range
            // test instead of being read as an option. The loop's own ++i then steps past it.
            value = args[++i];
        }
        if (!option->apply(p, value)) return false;
    }
    return true;
}

// What a check reads: the one directory word, else the slot.
int finish_check_words(const std::vector<std::string>& args, size_t i, SLOT_CLI& out,
                       std::string& error) {
    // Option parsing stopped at the first plain word, so "--check demo --strict" leaves two words
    // here and is refused; --strict has to come before the directory.
    if (i + 1 < args.size()) {
        error = "--check takes one directory";
        return 2;
    }
    const std::string& slot = out.options.slot_dir;
    out.check_options.dir = i < args.size() ? args[i] : slot.empty() ? "."
                                                                     : slot;
    // An unset value stays unset, which lets the check fall back to its own directory.
    out.check_options.project_dir = out.options.project_dir;
    return 0;
}

// Options that only make sense together, or not at all together.
bool check_combinations(const SLOT_CLI& cli, std::string& error) {
    // `error` must be empty on entry, since the last line takes a nonempty one as a refusal.
    const SLOT_OPTIONS& o = cli.options;
    const INTERRUPT_CLI& t = cli.interrupt;
    if (!o.write_init_data && !o.init_data_file.empty()) {
        error = "--init-data and --no-init-data exclude each other";
        return false;
    }
    if (t.trials == 0) {
        // Presence is judged by comparing with the defaults in INTERRUPT_CLI: 1 parallel trial, 3
        // restarts, 4 kinds. Changing a default there without changing it here would make every
        // plain run fail.
        bool trial_option = !t.template_dir.empty() || !t.reference_dir.empty() || t.seed_given ||
                            !t.ignore.empty() || t.parallel != 1 || t.max_restarts != 3 ||
                            t.kinds.size() != 4;
        if (trial_option) error = "--template, --reference, --seed, --kinds, --max-restarts, "
                                  "--ignore and --parallel belong to --interrupt";
        return !trial_option;
    }
    if (t.template_dir.empty()) error = "--interrupt needs --template DIR";
    else if (!o.schedule.empty()) error = "--interrupt makes its own schedule: no --at";
    return error.empty();
}

}  // namespace

// The order of the tests is the precedence of the modes: help and version win over everything that
// parsed, then --check, then --print-init-data, and only a run needs a program.
int parse_slot_command_line(const std::vector<std::string>& args, SLOT_CLI& out,
                            std::string& error) {
    size_t i = 0;
    if (!parse_options(args, i, out, error)) return 2;
    if (out.help || out.version) return 0;
    if (out.check) return finish_check_words(args, i, out, error);
    // Reached only without --check, so a remembered --strict or --nthreads has nothing to apply
    // to.
    if (!out.check_option.empty()) {
        error = out.check_option + " belongs to --check";
        return 2;
    }
    if (!out.print_init_data.empty()) {
        if (i >= args.size()) return 0;
        error = "--print-init-data takes no program";
        return 2;
    }
    if (i >= args.size()) {
        error = "no program given";
        return 2;
    }
    // From "--quiet app -n 4" the program is "app" and its arguments are "-n" and "4"; words
    // behind the program are never read as options of this tool.
    out.options.program = args[i++];
    out.options.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // Only a run gets this far, so the other modes return without their combinations being tested.
    return check_combinations(out, error) ? 0 : 2;
}
