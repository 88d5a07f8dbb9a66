#include "tools/slot/slot_check.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "archives/pattern.h"
#include "initdata/file_names.h"
#include "runner/job.h"
#include "runner/wrapper.h"
#include "support/errors.h"
#include "support/xml.h"

namespace fs = std::filesystem;

namespace {

const char* const TOP_NAMES[] = {"task", "unzip_input", "zip_output"};
const char* const TASK_NAMES[] = {
    "application", "exec_dir", "setenv", "stdin_filename",
    "stdout_filename", "stderr_filename", "command_line", "checkpoint_filename",
    "fraction_done_filename", "weight", "daemon", "multi_process",
    "append_cmdline_args", "time_limit"};
const char* const UNZIP_NAMES[] = {"zipfilename"};
const char* const ZIP_NAMES[] = {"zipfilename", "filename"};

struct KNOWN {
    const char* const* names;
    size_t count;
};

template <size_t N>
KNOWN known(const char* const (&names)[N]) {
    return KNOWN{names, N};
}

bool is_known(const KNOWN& k, const std::string& name) {
    return std::find_if(k.names, k.names + k.count,
                        [&](const char* n) { return name == n; }) != k.names + k.count;
}

// Edits that turn a into b, a swap of two neighbouring letters counting as one: the slips of
// typing are dropped, doubled, wrong and swapped letters.
size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// What the wrapper ignores without a word, found by walking the document's structure on its own:
// the wrapper's grammar passes over unknown elements and lets a later element replace an
// earlier one.
struct STRUCTURE {
    std::vector<std::string> warnings;
    std::vector<std::string> patterns;  // the filename texts, in file order
    int zip_names = 0;

    void children(XML_READER& xp, const std::string& parent, const KNOWN& names,
                  const std::string& where) {
        std::map<std::string, int> seen;
        while (!xp.get_tag()) {
            if (!xp.item_is_tag) continue;
            std::string name = xp.item_text;
            if (name == "/" + parent) return;
            if (name[0] == '/') continue;
            const bool self_closing = name.back() == '/';
            if (self_closing) name.pop_back();
            if (!is_known(names, name)) {
                unknown(xp, name, self_closing, names, where);
                continue;
            }
            if (parent == "zip_output" && name == "zipfilename") ++zip_names;
            // Repeats that the wrapper keeps: every setenv, pattern and input archive; a second
            // output archive name is counted across the elements below.
            const bool repeats_kept =
                name == "setenv" || name == "filename" || name == "zipfilename";
            if (++seen[name] == 2 && !repeats_kept) {
                warnings.push_back(where + ": <" + name +
                                   "> is given more than once; the wrapper takes the last one");
            }
            if (name == "filename") {
                std::string text;
                if (xp.parse_string("filename", text)) patterns.push_back(text);
            } else if (!self_closing) {
                xp.skip_element(name.c_str(), false, "job.xml");
            }
        }
    }

    void unknown(XML_READER& xp, const std::string& name, bool self_closing, const KNOWN& names,
                 const std::string& where) {
        std::string line = where + ": unknown element <" + name + ">, which the wrapper ignores";
        const std::string near = nearest_name(name, names.names, names.count);
        if (!near.empty()) line += "; did you mean " + near + "?";
        warnings.push_back(line);
        if (!self_closing) xp.skip_element(name.c_str(), false, "job.xml");
    }

    void walk(XML_READER& xp) {
        if (!xp.parse_start("job_desc")) return;
        int tasks = 0;
        while (!xp.get_tag()) {
            if (!xp.item_is_tag) continue;
            std::string name = xp.item_text;
            if (name == "/job_desc") break;
            if (name == "task") {
                children(xp, name, known(TASK_NAMES), "<task> element " + std::to_string(++tasks));
            } else if (name == "unzip_input") {
                children(xp, name, known(UNZIP_NAMES), "<unzip_input>");
            } else if (name == "zip_output") {
                children(xp, name, known(ZIP_NAMES), "<zip_output>");
            } else if (name[0] != '/') {
                const bool self_closing = name.back() == '/';
                if (self_closing) name.pop_back();
                unknown(xp, name, self_closing, known(TOP_NAMES), "<job_desc>");
            }
        }
        if (zip_names > 1) {
            warnings.push_back(
                "<zip_output>: <zipfilename> is given more than once; the wrapper takes the last one");
        }
    }
};

char* check_prefix(char* buffer, int size) {
    snprintf(buffer, static_cast<size_t>(size), "wrapper:");
    return buffer;
}

// Reads job.xml with the wrapper's own grammar; the lines it logs are shown as the wrapper's.
int parse_as_the_wrapper(const std::string& path, int nthreads, FILE* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return ERR_FOPEN;
    reset_job();
    job.nthreads = nthreads;
    job.log = out;
    job.log_prefix = check_prefix;
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    fclose(f);
    job.log = nullptr;
    job.log_prefix = nullptr;
    return rc;
}

STRUCTURE walk_structure(const std::string& path) {
    STRUCTURE s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        TEXT_IO io(f);
        XML_READER xp(&io);
        s.walk(xp);
        fclose(f);
    }
    return s;
}

// The slot's files: a task's checkpoint or fraction file elsewhere is another job's, or none.
bool outside_the_slot(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return true;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return false;
}

struct REPORT {
    FILE* out;
    std::string project_dir;
    std::vector<std::string> warnings;

    void field(const char* name, const std::string& value) {
        if (!value.empty()) fprintf(out, "  %-23s %s\n", name, value.c_str());
    }

    std::string expanded(const std::string& text) const {
        char buffer[TASK_TEXT_SIZE];
        snprintf(buffer, sizeof buffer, "%s", text.c_str());
        if (!macro_substitute(buffer, sizeof buffer, "$PROJECT_DIR",
                              project_dir_or_dot(project_dir.c_str()))) {
            return text + "  (longer than " + std::to_string(TASK_TEXT_SIZE - 1) +
                   " bytes once $PROJECT_DIR is expanded: the wrapper refuses to start it)";
        }
        return buffer;
    }

    // The program the wrapper would start: "$PROJECT_DIR" and what follows it, or the name
    // resolved through its link file.
    std::string application(const TASK& t, const std::string& where) {
        std::string path;
        const size_t macro = t.application.find("$PROJECT_DIR");
        if (macro != std::string::npos) {
            path = std::string(project_dir_or_dot(project_dir.c_str())) +
                   t.application.substr(macro + strlen("$PROJECT_DIR"));
        } else {
            resolve_filename(t.application.c_str(), path);
        }
        std::error_code ec;
        const bool found = !path.empty() && fs::is_regular_file(path, ec);
        if (!found) {
            warnings.push_back(where + ": application " + path +
                               " is not there; the wrapper would exit with status 1");
        }
        std::string shown = t.application;
        if (path != t.application) shown += " -> " + path;
        return shown + (found ? " (found)" : " (not found)");
    }

    void task(const TASK& t, const std::string& where, double weight_sum) {
        fprintf(out, "%s\n", where.c_str());
        field("application", application(t, where));
        field("command_line", expanded(t.command_line));
        field("exec_dir", expanded(t.exec_dir));
        for (const std::string& e : t.environment) field("setenv", expanded(e));
        field("stdin_filename", t.stdin_filename);
        field("stdout_filename", t.stdout_filename);
        field("stderr_filename", t.stderr_filename.empty() ? "stderr.txt" : t.stderr_filename);
        field("checkpoint_filename", t.checkpoint_filename);
        field("fraction_done_filename", t.fraction_done_filename);
        for (const std::string* name : {&t.checkpoint_filename, &t.fraction_done_filename}) {
            if (outside_the_slot(*name)) {
                warnings.push_back(where + ": " + *name +
                                   " is outside the slot; the wrapper watches it all the same");
            }
        }
        if (!t.daemon) {
            char weight[96];
            snprintf(weight, sizeof weight, "%g (%.0f%% of the job)", t.weight,
                     weight_sum > 0 ? 100 * t.weight / weight_sum : 0.0);
            field("weight", weight);
            char limit[64];
            snprintf(limit, sizeof limit, "%g s", t.time_limit);
            field("time_limit", t.time_limit > 0 ? limit : "none");
        }
        std::string flags;
        if (t.multi_process) flags += " multi_process";
        if (t.append_cmdline_args) flags += " append_cmdline_args";
        field("flags", flags.empty() ? "" : flags.substr(1));
    }

    void archives(const std::vector<std::string>& pattern_texts) {
        std::error_code ec;
        for (const std::string& name : job.unzip_input_names) {
            const bool present = fs::exists(name, ec);
            fprintf(out, "unzip_input %s (%s)\n", name.c_str(), present ? "present" : "absent");
            if (!present) {
                warnings.push_back("<unzip_input>: " + name +
                                   " is not there; the wrapper passes over it");
            }
        }
        if (job.zip_output_name.empty() && job.zip_output_patterns.empty()) return;
        fprintf(out, "zip_output %s\n",
                job.zip_output_name.empty() ? "(no zipfilename: nothing is packed)"
                                            : job.zip_output_name.c_str());
        std::vector<std::string> present;
        for (const auto& entry : fs::directory_iterator(".", ec)) {
            present.push_back(entry.path().filename().string());
        }
        for (size_t i = 0; i < job.zip_output_patterns.size(); ++i) {
            const std::string text = i < pattern_texts.size() ? pattern_texts[i] : "?";
            std::string matches;
            for (const std::string& name : present) {
                MATCH_SPAN span;
                if (regexec(job.zip_output_patterns[i].get(), name.c_str(), 1, &span) == 1) {
                    matches += (matches.empty() ? "" : ", ") + name;
                }
            }
            fprintf(out, "  filename %s (compiled; %s)\n", text.c_str(),
                    matches.empty() ? "matches no file present" : ("matches " + matches).c_str());
            if (matches.empty()) {
                warnings.push_back("<zip_output>: " + text +
                                   " matches none of the files present (the tasks must write one)");
            }
        }
    }
};

// Runs in the directory the job's names are relative to, and goes back whatever happens.
struct IN_DIRECTORY {
    fs::path old;
    bool entered = false;
    explicit IN_DIRECTORY(const std::string& dir) {
        std::error_code ec;
        old = fs::current_path(ec);
        if (!ec) fs::current_path(dir, ec);
        entered = !ec;
    }
    ~IN_DIRECTORY() {
        std::error_code ec;
        if (entered) fs::current_path(old, ec);
    }
};

}  // namespace

std::string nearest_name(const std::string& name, const char* const* known, size_t count) {
    std::string best;
    size_t best_distance = std::string::npos;
    for (size_t i = 0; i < count; ++i) {
        size_t d = edit_distance(name, known[i]);
        if (d < best_distance) {
            best_distance = d;
            best = known[i];
        }
    }
    // A slip is a few letters, and fewer in a short name; anything further is another word.
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, best.size() / 3));
    return best_distance <= allowed ? best : std::string();
}

int check_job(const CHECK_OPTIONS& options, FILE* out) {
    std::error_code ec;
    const std::string project_dir =
        options.project_dir ? *options.project_dir : fs::absolute(options.dir, ec).string();
    IN_DIRECTORY in(options.dir);
    if (!in.entered) {
        fprintf(out, "error: cannot enter %s\n", options.dir.c_str());
        return CHECK_ERROR;
    }
    std::string path;
    resolve_filename("job.xml", path);
    fprintf(out, "job.xml: %s\n", fs::absolute(path, ec).string().c_str());

    const int rc = parse_as_the_wrapper(path, options.nthreads, out);
    if (rc == ERR_FOPEN) {
        fprintf(out, "error: cannot open %s\n", path.c_str());
        return CHECK_ERROR;
    }
    if (rc == JOB_BAD_PATTERN) {
        fprintf(out, "error: a filename pattern does not compile; the wrapper exits with status 1\n");
        reset_job();
        return CHECK_ERROR;
    }
    if (rc) {
        fprintf(out, "error: job.xml does not parse; the wrapper ends with status %d\n", rc);
        reset_job();
        return CHECK_ERROR;
    }

    STRUCTURE structure = walk_structure(path);
    REPORT report{out, project_dir, structure.warnings};
    double weight_sum = 0;
    for (const TASK& t : job.tasks) weight_sum += t.weight;
    for (size_t i = 0; i < job.tasks.size(); ++i) {
        report.task(job.tasks[i], "task " + std::to_string(i + 1), weight_sum);
    }
    for (size_t i = 0; i < job.daemons.size(); ++i) {
        report.task(job.daemons[i], "daemon " + std::to_string(i + 1), weight_sum);
    }
    report.archives(structure.patterns);
    reset_job();

    for (const std::string& w : report.warnings) fprintf(out, "warning: %s\n", w.c_str());
    const size_t n = report.warnings.size();
    fprintf(out, "the job would run, with %d warning%s\n", static_cast<int>(n), n == 1 ? "" : "s");
    return n > 0 && options.strict ? CHECK_WARNINGS : CHECK_OK;
}
