/*
 * Runs job.xml through the wrapper's own parser and turns what the parser remarks on into messages
 * for the user. check_job enters the job's directory, and parse_as_the_wrapper fills the global
 * job while a callback hands each JOB_NOTE to a READING, which sorts it into errors, warnings and
 * infos. If the parse succeeds, a REPORT prints the tasks, daemons and archives from that global
 * job and adds findings of its own, such as a missing program, to the same READING. The messages
 * are therefore printed only after the report, and the exit status is worked out from them last.
 * The current directory, the global job and the pattern error writer are shared by the whole
 * process, so two checks must not run at once.
 */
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

// The element names one context accepts. It borrows the pointers and copies nothing, so the tables
// it points to must live as long as it does.
struct KNOWN {
    const char* context;
    const char* const* names;
    size_t count;
};

// N is deduced from the array itself, so a name added to one of the tables is counted without a
// change here.
template <size_t N>
KNOWN known(const char* context, const char* const (&names)[N]) {
    return KNOWN{context, names, N};
}

// The job_desc entry must stay first: context_names falls back to CONTEXTS[0]. The context strings
// are compared with the context of each note, so they must match the parser's spelling exactly.
const KNOWN CONTEXTS[] = {known("job_desc", JOB_TOP_ELEMENTS), known("task", JOB_TASK_ELEMENTS),
                          known("unzip_input", JOB_UNZIP_ELEMENTS),
                          known("zip_output", JOB_ZIP_ELEMENTS)};

// An unlisted context gets the job_desc names, so the caller always has a table to search.
const KNOWN& context_names(const std::string& context) {
    for (const KNOWN& k : CONTEXTS) {
        if (context == k.context) return k;
    }
    return CONTEXTS[0];
}

// Compares whole names, case included. The name must come without the slash of a closing or
// self-closing tag, which the callers strip first.
bool is_known(const KNOWN& k, const std::string& name) {
    return std::find_if(k.names, k.names + k.count,
                        [&](const char* n) { return name == n; }) != k.names + k.count;
}

// Edits that turn a into b, a swap of two neighbouring letters counting as one: the slips of
// typing are dropped, doubled, wrong and swapped letters.
size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j letters of b. Row 0
    // and column 0 are pure insertions and deletions, and the answer is in the last cell.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap costs one on top of the cell before both letters. For "wieght" and "weight",
            // d[3][3] becomes d[1][1] + 1 = 1, where plain edits would give 2. The tests on i and
            // j keep the indices from going below zero.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The prefix shared by the messages that come from a note; findings made from the finished job
// name the task instead.
std::string line_of(int line) { return "line " + std::to_string(line) + ": "; }

// %g drops trailing zeros, so 1.0 shows as "1" and 0.25 as "0.25".
std::string number_text(double value) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// A field's value as the summary and the messages show it.
std::string value_shown(const std::string& name, double value) {
    if (name == "weight") return number_text(value);
    // Zero and negative limits both show as no limit. Names other than weight and time_limit are
    // treated as flags, for which any nonzero value is "on".
    if (name == "time_limit") return value > 0 ? number_text(value) + " s" : "0 (no limit)";
    return value != 0 ? "on" : "off";
}

// The element as the user wrote it: "<weight>1,5</weight>", "<daemon/>".
std::string as_written(const std::string& tag, const std::string& text) {
    if (!tag.empty() && tag.back() == '/') return "<" + tag + ">";
    return "<" + tag + ">" + text + "</" + tag + ">";
}

// Carries the compiler's message from keep_pattern_error to READING::note. The writer is a plain
// function with no READING at hand, so the text has to wait outside both.
std::string pattern_error;

// The line ends are stripped because the text is later quoted in brackets in the middle of a
// sentence.
void keep_pattern_error(const char* line) {
    pattern_error = line;
    while (!pattern_error.empty() && pattern_error.back() == '\n') pattern_error.pop_back();
}

// What the grammar's notes mean for the user: the places where the wrapper reads the file
// otherwise than it was written, or stops reading it.
struct READING {
    std::vector<std::string> errors, warnings, infos;
    std::vector<std::string> patterns;  // the filename texts, in file order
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

    // Matches by context, so an unknown element open in job_desc does not silence what is passed
    // over inside a task.
    bool inside_unknown(const std::string& context) const {
        return std::any_of(unknown.begin(), unknown.end(),
                           [&](const OPEN& o) { return o.context == context; });
    }

    // Handles an opening or self-closing tag that the wrapper passed over. It chooses between
    // three outcomes: a known name that stands empty, an unknown name, or silence inside an
    // element already reported.
    void unknown_element(const JOB_NOTE& n) {
        std::string name = n.name;
        const bool self_closing = name.back() == '/';
        if (self_closing) name.pop_back();
        // A known name can arrive here when its tag holds nothing, so it is reported as empty, not
        // as unknown.
        if (!inside_unknown(n.context) && is_known(context_names(n.context), name)) {
            warnings.push_back(line_of(n.line) + "<" + n.name + "> is empty; the wrapper passes " +
                               "over it");
        } else if (!inside_unknown(n.context)) {
            std::string line = line_of(n.line) + "unknown element <" + name + "> in <" +
                               n.context + ">, which the wrapper passes over";
            std::string elsewhere;
            for (const KNOWN& k : CONTEXTS) {
                // The current context is left out, since the name is already known not to belong
                // there. If several other contexts accept the name, the last one in CONTEXTS is
                // suggested.
                if (k.context != std::string(n.context) && is_known(k, name)) elsewhere = k.context;
            }
            const KNOWN& here = context_names(n.context);
            const std::string near = nearest_name(name, here.names, here.count);
            // An exact name from another context is a surer hint than a similar spelling in this
            // one, so it is tried first.
            if (!elsewhere.empty()) {
                line += "; <" + name + "> belongs inside <" + elsewhere + ">";
            } else if (!near.empty()) {
                line += "; did you mean <" + near + ">?";
            }
            warnings.push_back(line);
        }
        // Pushed even when no warning was given, so that a nested element's end tag finds its own
        // entry and not that of an outer element of the same name. A self-closing tag has no end
        // tag to wait for.
        if (!self_closing) unknown.push_back({n.context, name});
    }

    void end_tag(const JOB_NOTE& n) {
        const std::string name = n.name.substr(1);
        // Searches from the innermost element outwards. Erasing through to the end also drops
        // elements left open inside the one being closed: with foo and then bar open, "</foo>"
        // removes both.
        for (size_t i = unknown.size(); i-- > 0;) {
            if (unknown[i].context == n.context && unknown[i].name == name) {
                unknown.erase(unknown.begin() + static_cast<std::ptrdiff_t>(i), unknown.end());
                return;
            }
        }
        // The end of an enclosing element met early: the grammar says where it stops.
        const bool enclosing = std::any_of(std::begin(CONTEXTS), std::end(CONTEXTS),
                                           [&](const KNOWN& k) { return name == k.context; });
        // Only a stray end tag is reported. The end of a known element, or one inside an element
        // already reported, is passed over quietly.
        if (!enclosing && !inside_unknown(n.context) &&
            !is_known(context_names(n.context), name)) {
            warnings.push_back(line_of(n.line) + "</" + name + "> closes no element in <" +
                               n.context + ">");
        }
    }

    void element(const JOB_NOTE& n) {
        // An element noted in job_desc begins a new task, daemon or archive block, so the record
        // of repeats and the held values start afresh. The values set here are the defaults quoted
        // by "keeps"; flags are absent and so start at 0.
        if (std::string(n.context) == "job_desc") {
            seen.clear();
            values = {{"weight", 1}, {"time_limit", 0}};
            return;
        }
        // Kept in file order, because archives pairs these texts by index with the compiled
        // patterns in the job.
        if (n.name == "filename") patterns.push_back(n.text);
        if (std::string(n.context) == "zip_output" && n.name == "zipfilename") {
            if (output_name_line) {
                warnings.push_back(line_of(n.line) + "<zipfilename> of <zip_output> is given " +
                                   "again (first on line " + std::to_string(output_name_line) +
                                   "); the wrapper takes the last one");
            } else {
                output_name_line = n.line;
            }
            return;
        }
        // Repeats that the wrapper keeps: every setenv, pattern and input archive.
        if (n.name == "setenv" || n.name == "filename" || n.name == "zipfilename") return;
        // emplace leaves an existing entry alone, so each repeat is reported against the first
        // line and not the one just before it.
        auto first = seen.emplace(n.name, n.line);
        if (!first.second) {
            warnings.push_back(line_of(n.line) + "<" + n.name + "> is given again (first on line " +
                               std::to_string(first.first->second) +
                               "); the wrapper takes the last one");
        }
    }

    // A number or flag: where the wrapper reads its text otherwise than it stands, say what
    // it takes.
    void value(const JOB_NOTE& n) {
        // The name may end in a slash, which marks a self-closing tag. It is removed for the
        // lookups, while n.name keeps it so that the message can show the tag as written.
        std::string name = n.name;
        const bool self_closing = name.back() == '/';
        if (self_closing) name.pop_back();
        const bool flag = name != "weight" && name != "time_limit";
        const std::string written = as_written(n.name, n.text);
        // Must be read before the next line overwrites it, since a refusal is explained by the
        // value kept. For a flag not yet given, the lookup inserts 0, which shows as "off".
        const std::string before = value_shown(name, values[name]);
        values[name] = n.value;
        const std::string where = line_of(n.line) + written;
        // The refused cases come first, from the most specific to the general. If the wrapper
        // refuses "1,5" as the first weight of a task, the last of them says that a decimal number
        // with a point was expected and that it keeps weight 1.
        if (!n.taken && self_closing) {
            warnings.push_back(where + " gives no number; the wrapper passes over it and keeps " +
                               name + " " + before);
        } else if (!n.taken && n.text.empty()) {
            warnings.push_back(where + " is empty; the wrapper passes over it and keeps " + name +
                               " " + before);
        } else if (!n.taken) {
            const char* expected = flag               ? " (0 for off, another whole number for on)"
                                   : name == "weight" ? " (a decimal number with a point)"
                                                      : " (seconds, such as 600)";
            warnings.push_back(where + " is not a number the wrapper reads" + expected +
                               "; it keeps " + name + " " + before);
        } else if (!flag && n.text.empty()) {
            // An empty number that was nevertheless accepted has replaced the old value, so the
            // message gives the new one.
            warnings.push_back(where + " is empty, which the wrapper reads as " + name + " " +
                               value_shown(name, n.value));
        } else if (flag && !self_closing && n.text != "0" && n.text != "1") {
            // A flag text other than "0" and "1" is legal but may surprise: with "2" the user is
            // told that it reads as "on". This is only an info, so it does not affect the exit
            // status, even with strict.
            infos.push_back(where + " reads as " + name + " " + value_shown(name, n.value));
        }
    }

    // The text of the note tells the three cases apart: "start" for a wrong first element, "long"
    // for an oversized item, and anything else for a file that ended early. Only the last two name
    // the enclosing element and the line it began on, since at the start none is open.
    void stopped(const JOB_NOTE& n) {
        std::string line = line_of(n.line);
        if (n.text == "start") {
            line += "expected <job_desc> as the first element (after an optional <?xml ?> "
                    "declaration)";
        } else {
            line += n.text == "long" ? "an item longer than " +
                                           std::to_string(XML_ITEM_TEXT_SIZE - 1) +
                                           " bytes, where the wrapper expected more of <" +
                                           n.context + ">"
                                     : "the file ends where " + n.name + " was expected";
            line += " (the <" + std::string(n.context) + "> begun on line " +
                    std::to_string(n.opened) + ")";
        }
        errors.push_back(line);
    }

    // Receives the notes during the parse, in the order the parser sends them. That order matters,
    // because seen, values and unknown describe the place reached so far.
    void note(const JOB_NOTE& n) {
        switch (n.kind) {
        case JOB_NOTE::ELEMENT: element(n); break;
        case JOB_NOTE::VALUE: value(n); break;
        case JOB_NOTE::PASSED_TAG:
            // A leading slash marks an end tag; a trailing one, for a self-closing tag, is dealt
            // with in unknown_element.
            if (n.name[0] == '/') {
                end_tag(n);
            } else {
                unknown_element(n);
            }
            break;
        case JOB_NOTE::PASSED_TEXT:
            if (!inside_unknown(n.context)) {
                warnings.push_back(line_of(n.line) + "text \"" + n.name + "\" in <" +
                                   n.context + ">, which the wrapper passes over");
            }
            break;
        case JOB_NOTE::STOPPED: stopped(n); break;
        case JOB_NOTE::BAD_PATTERN:
            // pattern_error holds the compiler's text only if the writer has run before this note
            // arrives.
            errors.push_back(line_of(n.line) + "the pattern <filename>" + n.text +
                             "</filename> does not compile (" + pattern_error +
                             "); the wrapper would exit with status 1");
            break;
        }
    }
};

// Stands in for the wrapper's own log prefix, so that lines logged during the parse read as errors
// in the report.
char* error_prefix(char* buffer, int size) {
    snprintf(buffer, static_cast<size_t>(size), "error:");
    return buffer;
}

// Reads job.xml with the wrapper's own grammar; what it passes over or stops at is noted, and
// the lines it logs (values it refuses) are errors.
int parse_as_the_wrapper(const std::string& path, int nthreads, FILE* out, READING& reading) {
    // Opened before the global job is touched, so a missing file leaves it as it was.
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return ERR_FOPEN;
    reset_job();
    job.nthreads = nthreads;
    job.log = out;
    job.log_prefix = error_prefix;
    job.note = [&](const JOB_NOTE& n) { reading.note(n); };
    set_pattern_error_writer(keep_pattern_error);
    TEXT_IO io(f);
    XML_READER xp(&io);
    int rc = parse_job(xp);
    fclose(f);
    // The hooks are removed before returning: the note callback refers to the caller's READING,
    // which ends with check_job, and a later parse must not call into it.
    set_pattern_error_writer(nullptr);
    job.log = nullptr;
    job.log_prefix = nullptr;
    job.note = nullptr;
    return rc;
}

// The slot's files: a task's checkpoint or fraction file elsewhere is another job's, or none.
bool outside_the_slot(const std::string& name) {
    // A field that was not given names no file, so it cannot be outside.
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    // A drive letter counts as outside even without a slash after it, as in "C:out.txt".
    if (name.size() >= 2 && name[1] == ':') return true;
    std::string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        // Runs one step past the last letter, so that the final part is tested too. Only a part
        // that is exactly ".." counts: "a/../b" does, "..data" does not.
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..") return true;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return false;
}

// Prints the finished job and also adds findings to the READING it refers to. It must be used
// while the job is still filled and the current directory is still the job's.
struct REPORT {
    FILE* out;
    std::string project_dir;
    READING& reading;

    void field(const char* name, const std::string& value) {
        // Empty values are left out. The width of 23 fits the longest label,
        // fraction_done_filename with its 22 letters, so the values line up.
        if (!value.empty()) fprintf(out, "  %-23s %s\n", name, value.c_str());
    }

    std::string expanded(const std::string& text) const {
        // The buffer has the size the message quotes as the limit, so a failed substitution means
        // that the expanded text does not fit. The original text is then shown with the reason in
        // place of a cut one.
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
        // With project directory "/p", "$PROJECT_DIR/bin/app" becomes "/p/bin/app". Anything
        // before the macro is dropped.
        const size_t macro = t.application.find("$PROJECT_DIR");
        if (macro != std::string::npos) {
            path = std::string(project_dir_or_dot(project_dir.c_str())) +
                   t.application.substr(macro + strlen("$PROJECT_DIR"));
        } else {
            resolve_filename(t.application.c_str(), path);
        }
        std::error_code ec;
        // A directory of that name does not count as found. The error code overload turns a failed
        // lookup into "not found" instead of an exception.
        const bool found = !path.empty() && fs::is_regular_file(fs::u8path(path), ec);
        if (t.application.empty()) {
            reading.errors.push_back(where + " has no <application>; the wrapper would exit " +
                                     "with status 1");
        } else if (!found) {
            reading.errors.push_back(where + ": the application " + path +
                                     " is not there; the wrapper would exit with status 1");
        }
        std::string shown = t.application;
        if (path != t.application) shown += " -> " + path;
        return shown + (found ? " (found)" : " (not found)");
    }

    // Serves tasks and daemons alike. Calling application can add an error, so this does more than
    // print.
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
                reading.warnings.push_back(where + ": " + *name +
                                           " is outside the slot; the wrapper watches it all "
                                           "the same");
            }
        }
        // A daemon has no share of the job's progress and no limit shown, and check_job leaves its
        // weight out of the sum. With task weights 1 and 3, the shares are 25% and 75%; a sum of
        // zero shows 0% and avoids the division.
        if (!t.daemon) {
            char weight[96];
            snprintf(weight, sizeof weight, "%g (%.0f%% of the job)", t.weight,
                     weight_sum > 0 ? 100 * t.weight / weight_sum : 0.0);
            field("weight", weight);
            field("time_limit", value_shown("time_limit", t.time_limit));
        }
        field("daemon", value_shown("daemon", t.daemon));
        field("multi_process", value_shown("multi_process", t.multi_process));
        field("append_cmdline_args", value_shown("append_cmdline_args", t.append_cmdline_args));
    }

    void archives() {
        std::error_code ec;
        for (const std::string& name : job.unzip_input_names) {
            const bool present = fs::exists(fs::u8path(name), ec);
            fprintf(out, "unzip_input %s (%s)\n", name.c_str(), present ? "present" : "absent");
            if (!present) {
                // Only a warning, since the job goes on without the archive.
                reading.warnings.push_back("<unzip_input>: " + name +
                                           " is not there; the wrapper passes over it");
            }
        }
        // A job without a zip_output has nothing more to show. One with patterns but no name is
        // still listed, to say that nothing will be packed.
        if (job.zip_output_name.empty() && job.zip_output_patterns.empty()) return;
        fprintf(out, "zip_output %s\n",
                job.zip_output_name.empty() ? "(no zipfilename: nothing is packed)"
                                            : job.zip_output_name.c_str());
        std::vector<std::string> present;
        // The directory is listed once and each pattern is tried on the same names. Only the top
        // level is read, and if it cannot be opened the list stays empty.
        for (const auto& entry : fs::directory_iterator(".", ec)) {
            present.push_back(entry.path().filename().u8string());
        }
        for (size_t i = 0; i < job.zip_output_patterns.size(); ++i) {
            const std::string text = i < reading.patterns.size() ? reading.patterns[i] : "?";
            std::string matches;
            for (const std::string& name : present) {
                MATCH_SPAN span;
                // A return of exactly 1 is the match; other values count as no match.
                if (regexec(job.zip_output_patterns[i].get(), name.c_str(), 1, &span) == 1) {
                    matches += (matches.empty() ? "" : ", ") + name;
                }
            }
            // The files present before the first task are the job's inputs, never packed.
            fprintf(out, "  filename %s (%s)\n", text.c_str(),
                    matches.empty() ? "matches no file yet: the tasks write what it packs"
                                    : ("matches only inputs so far: " + matches).c_str());
            if (!matches.empty()) {
                reading.infos.push_back("<filename>" + text + "</filename> matches " + matches +
                                        ", present before the run; the wrapper never packs " +
                                        "the files that were there before the first task");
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
        // The old directory is saved first, and if that fails the change is not attempted, because
        // there would be no way back.
        old = fs::current_path(ec);
        if (!ec) fs::current_path(fs::u8path(dir), ec);
        entered = !ec;
    }
    ~IN_DIRECTORY() {
        std::error_code ec;
        // Goes back only if the change was made, and ignores a failure, since a destructor must
        // not throw.
        if (entered) fs::current_path(old, ec);
    }
};

// Gives "1 warning" but "0 warnings" and "2 warnings", so it suits only words whose plural adds an
// s.
std::string count_of(size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string nearest_name(const std::string& name, const char* const* known, size_t count) {
    std::string best;
    // The largest size_t, so the first candidate always replaces it. With no candidates it stays
    // above the allowed distance and the result is empty.
    size_t best_distance = std::string::npos;
    for (size_t i = 0; i < count; ++i) {
        const std::string candidate = known[i];
        // A name cut short or run on ("zipfile", "checkpoint_file") is as near as a slip.
        const size_t shorter = std::min(name.size(), candidate.size());
        // At least four letters must agree, so that a very short name is not taken for the
        // beginning of a long one.
        const bool cut = shorter >= 4 && name.compare(0, shorter, candidate, 0, shorter) == 0;
        size_t d = cut ? 1 : edit_distance(name, candidate);
        // Strictly less, so on a tie the earlier name in the table wins.
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    // A slip is a few letters, and fewer in a short name; anything further is another word.
    const size_t allowed = std::max<size_t>(1, std::min<size_t>(3, best.size() / 3));
    // The limit is a third of the candidate's length, held between 1 and 3: a name of 5 letters
    // allows 1 edit, one of 6 allows 2, and one of 9 or more allows 3.
    return best_distance <= allowed ? best : std::string();
}

int check_job(const CHECK_OPTIONS& options, FILE* out) {
    std::error_code ec;
    // Worked out before the change of directory: a relative dir means something else once the
    // process has moved into it.
    const std::string project_dir = options.project_dir
                                        ? *options.project_dir
                                        : fs::absolute(fs::u8path(options.dir), ec).u8string();
    IN_DIRECTORY in(options.dir);
    if (!in.entered) {
        fprintf(out, "error: cannot enter %s\n", options.dir.c_str());
        return CHECK_ERROR;
    }
    std::string path;
    resolve_filename("job.xml", path);
    fprintf(out, "job.xml: %s\n", fs::absolute(fs::u8path(path), ec).u8string().c_str());

    READING reading;
    // A failed parse still leaves its notes in reading, and these are printed below even though
    // the report is skipped.
    const int rc = parse_as_the_wrapper(path, options.nthreads, out, reading);
    if (rc == ERR_FOPEN) {
        fprintf(out, "error: cannot open %s\n", path.c_str());
        return CHECK_ERROR;
    }
    if (rc == 0) {
        REPORT report{out, project_dir, reading};
        double weight_sum = 0;
        // The sum must be complete before the first task is printed, because each one shows its
        // share of the whole.
        for (const TASK& t : job.tasks) weight_sum += t.weight;
        for (size_t i = 0; i < job.tasks.size(); ++i) {
            report.task(job.tasks[i], "task " + std::to_string(i + 1), weight_sum);
        }
        for (size_t i = 0; i < job.daemons.size(); ++i) {
            report.task(job.daemons[i], "daemon " + std::to_string(i + 1), weight_sum);
        }
        report.archives();
    }
    // Comes after the report, which reads the job. The messages below are unaffected, as reading
    // keeps its own copies of the text.
    reset_job();

    for (const std::string& i : reading.infos) fprintf(out, "info: %s\n", i.c_str());
    for (const std::string& w : reading.warnings) fprintf(out, "warning: %s\n", w.c_str());
    for (const std::string& e : reading.errors) fprintf(out, "error: %s\n", e.c_str());
    const size_t warnings = reading.warnings.size();
    // Either test can fail alone: a job that parses well may still name a missing program, which
    // only the report finds.
    if (rc != 0 || !reading.errors.empty()) {
        // For a bad pattern the status is left out here, as that pattern's own error line already
        // gives it.
        if (rc != 0 && rc != JOB_BAD_PATTERN) {
            fprintf(out, "the wrapper would not run this job: it ends with status %d (%s)\n", rc,
                    error_text(rc));
        } else {
            fprintf(out, "the wrapper would not run this job\n");
        }
        return CHECK_ERROR;
    }
    fprintf(out, "the job would run, with %s\n", count_of(warnings, "warning").c_str());
    // Infos never count here, and without strict any number of warnings still gives CHECK_OK.
    return warnings > 0 && options.strict ? CHECK_WARNINGS : CHECK_OK;
}
