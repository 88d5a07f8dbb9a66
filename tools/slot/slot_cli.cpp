#include "tools/slot/slot_cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* slot_usage_text() {
    return
        "usage: vorna_slot [OPTION]... [--] PROGRAM [ARGUMENT]...\n"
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

bool to_number(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(d)) return false;
    out = d;
    return true;
}

bool to_pid(const std::string& text, int& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || v <= 0 || v > 0x7fffffffL) return false;
    out = static_cast<int>(v);
    return true;
}

// What a check reads: the one directory word, else the slot.
int finish_check_words(const std::vector<std::string>& args, size_t i, SLOT_CLI& out,
                       std::string& error) {
    if (i + 1 < args.size()) {
        error = "--check takes one directory";
        return 2;
    }
    const std::string& slot = out.options.slot_dir;
    out.check_options.dir = i < args.size() ? args[i] : slot.empty() ? "." : slot;
    out.check_options.project_dir = out.options.project_dir;
    return 0;
}

}  // namespace

int parse_slot_command_line(const std::vector<std::string>& args, SLOT_CLI& out,
                            std::string& error) {
    SLOT_OPTIONS& o = out.options;
    size_t i = 0;
    // "--name VALUE" and "--name=VALUE" both work; a missing value is an error.
    auto take_value = [&](const std::string& name, std::string& inline_value, bool has_inline,
                          std::string& value) -> bool {
        if (has_inline) {
            value = inline_value;
            return true;
        }
        if (i + 1 >= args.size()) {
            error = name + " needs a value";
            return false;
        }
        value = args[++i];
        return true;
    };
    auto seconds = [&](const std::string& name, const std::string& v, double& d) -> bool {
        if (!to_number(v, d) || d < 0) {
            error = name + ": not a number of seconds: \"" + v + "\"";
            return false;
        }
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "-?") {
            out.help = true;
            continue;
        }
        // A single-dash word is a mistyped option far more often than a program's name; such a
        // program can still be named after "--".
        if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
            error = "unknown option " + a + " (options begin with --)";
            return 2;
        }
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) break;
        std::string name = a, inline_value;
        bool has_inline = false;
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            name = a.substr(0, eq);
            inline_value = a.substr(eq + 1);
            has_inline = true;
        }
        auto flag = [&]() -> bool {
            if (has_inline) {
                error = name + " takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        double d = 0;
        if (name == "--help") {
            if (!flag()) return 2;
            out.help = true;
        } else if (name == "--version") {
            if (!flag()) return 2;
            out.version = true;
        } else if (name == "--quiet") {
            if (!flag()) return 2;
            out.quiet = true;
        } else if (name == "--no-init-data") {
            if (!flag()) return 2;
            o.write_init_data = false;
        } else if (name == "--no-heartbeat") {
            if (!flag()) return 2;
            o.heartbeat_period = 0;
        } else if (name == "--local-segment") {
            if (!flag()) return 2;
            o.global_segment = false;
        } else if (name == "--slot") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            if (v.empty()) {
                error = "--slot needs a directory";
                return 2;
            }
            o.slot_dir = v;
        } else if (name == "--init-data") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            o.init_data_file = v;
        } else if (name == "--print-init-data") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            out.print_init_data = v;
        } else if (name == "--events") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            out.events_file = v;
        } else if (name == "--comm-obj-name") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            // The name becomes part of a kernel object name, where a backslash would pick a
            // namespace; it must also fit the init data field.
            if (v.empty() || v.size() > 244 || v.find('\\') != std::string::npos) {
                error = "--comm-obj-name: a name of 1 to 244 characters without a backslash";
                return 2;
            }
            o.comm_obj_name = v;
        } else if (name == "--project-dir") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            o.project_dir = v;
        } else if (name == "--wu-cpu-time") {
            if (!take_value(name, inline_value, has_inline, v) || !seconds(name, v, d)) return 2;
            o.wu_cpu_time = d;
        } else if (name == "--checkpoint-period") {
            if (!take_value(name, inline_value, has_inline, v) || !seconds(name, v, d)) return 2;
            o.checkpoint_period = d;
        } else if (name == "--fraction-done-start" || name == "--fraction-done-end") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            if (!to_number(v, d)) {
                error = name + ": not a number: \"" + v + "\"";
                return 2;
            }
            (name == "--fraction-done-start" ? o.fraction_done_start : o.fraction_done_end) = d;
        } else if (name == "--client-pid") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            if (v == "self") {
                o.client_pid_mode = CLIENT_PID_MODE::own;
            } else if (v == "none") {
                o.client_pid_mode = CLIENT_PID_MODE::none;
            } else if (to_pid(v, o.client_pid)) {
                o.client_pid_mode = CLIENT_PID_MODE::given;
            } else {
                error = "--client-pid: self, none or a process id, not \"" + v + "\"";
                return 2;
            }
        } else if (name == "--heartbeat-period") {
            if (!take_value(name, inline_value, has_inline, v) || !seconds(name, v, d)) return 2;
            if (d == 0) {
                error = "--heartbeat-period must be above 0 (use --no-heartbeat for none)";
                return 2;
            }
            o.heartbeat_period = d;
        } else if (name == "--timeout") {
            if (!take_value(name, inline_value, has_inline, v) || !seconds(name, v, d)) return 2;
            if (d == 0) {
                error = "--timeout must be above 0";
                return 2;
            }
            o.timeout = d;
        } else if (name == "--check" || name == "--strict") {
            if (!flag()) return 2;
            (name == "--check" ? out.check : out.check_options.strict) = true;
        } else if (name == "--nthreads") {
            if (!take_value(name, inline_value, has_inline, v) || !to_number(v, d) || d < 1 ||
                d != std::floor(d) || d > 0x7fffffff) {
                error = "--nthreads needs a whole number of 1 or more";
                return 2;
            }
            out.check_options.nthreads = static_cast<int>(d);
        } else if (name == "--at") {
            if (!take_value(name, inline_value, has_inline, v)) return 2;
            SLOT_REQUEST r;
            std::string why;
            if (!parse_scheduled_request(v, r, why)) {
                error = "--at: " + why;
                return 2;
            }
            o.schedule.push_back(r);
        } else {
            error = "unknown option " + name;
            return 2;
        }
    }
    if (out.help || out.version) return 0;
    if (out.check) return finish_check_words(args, i, out, error);
    if (!out.print_init_data.empty()) {
        if (i < args.size()) {
            error = "--print-init-data takes no program";
            return 2;
        }
        return 0;
    }
    if (i >= args.size()) {
        error = "no program given";
        return 2;
    }
    o.program = args[i++];
    o.args.assign(args.begin() + static_cast<long>(i), args.end());
    if (!o.write_init_data && !o.init_data_file.empty()) {
        error = "--init-data and --no-init-data exclude each other";
        return 2;
    }
    return 0;
}
