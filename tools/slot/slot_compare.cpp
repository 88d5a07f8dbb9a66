/*
 * Compares the files a trial run left in its slot with those of a reference run and returns one
 * line of text for each file that differs. The rules come first: job_output_rules reads the slot
 * template's job.xml into lists of inputs, bookkeeping files and archives. reference_outputs then
 * takes those lists, and the caller's ignore patterns, away from the reference directory's files;
 * what remains is output. output_differences checks the trial's copy of each, archives member by
 * member and other files byte by byte. Parsing goes through the shared `job` object, which
 * job_output_rules resets before it reads.
 */
#include "tools/slot/slot_compare.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

#include "archives/archive_steps.h"
#include "archives/pattern.h"
#include "archives/zipkit/zip_reader.h"
#include "initdata/file_names.h"
#include "runner/containment.h"
#include "runner/job.h"
#include "runner/wrapper.h"
#include "support/xml.h"
#include "tools/slot/slot_template.h"

namespace {

// Counts the characters of the line itself; the "..." and the quotes come on top.
constexpr size_t SHOWN_LINE = 60;

// Exact and case-sensitive, so a name is found only when it is spelled as in the list, forward
// slashes included.
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// A name as job.xml may write it (sub\x, ./x) in the form list_slot_files gives.
std::string slot_name(std::string name) {
    // Backslashes go first, so that .\sub\x is already ./sub/x when the prefix is cut, leaving
    // sub/x. The loop also handles a repeated prefix such as ././x.
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    return name;
}

// Bytes from 0x80 up pass, so UTF-8 text counts as printable. So does an empty string, which lets
// a line that only one side has still be reported as text.
bool printable(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 && c != '\t') return false;
    return true;
}

// The line of `text` that holds offset `at`, without its line end, shortened for a report.
std::string line_at(const std::string& text, size_t at) {
    // The search starts one before `at`, so an offset on a line break belongs to the line it ends:
    // in "ab\ncd", offset 2 gives "ab" and offset 3 gives "cd".
    size_t begin = at == 0 ? 0 : text.rfind('\n', at - 1);
    begin = begin == std::string::npos || at == 0 ? 0 : begin + 1;
    size_t end = text.find('\n', begin);
    std::string line = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > SHOWN_LINE) line = line.substr(0, SHOWN_LINE) + "...";
    return line;
}

std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

// Where two contents part, by line when both are text, by byte otherwise.
std::string content_difference(const std::string& name, const std::string& trial,
                               const std::string& reference) {
    auto part = std::mismatch(trial.begin(), trial.end(), reference.begin(), reference.end());
    size_t at = static_cast<size_t>(part.first - trial.begin());
    size_t line = 1 + static_cast<size_t>(std::count(trial.begin(), trial.begin() + static_cast<long>(at), '\n'));
    std::string mine = at < trial.size() ? line_at(trial, at) : "";
    std::string theirs = at < reference.size() ? line_at(reference, at) : "";
    std::string sizes = " (" + std::to_string(trial.size()) + " bytes, reference " +
                        std::to_string(reference.size()) + ")";
    // Only the two lines to be shown are examined, already shortened, not the whole files.
    if (!printable(mine) || !printable(theirs))
        return name + ": differs from byte " + std::to_string(at) + sizes;
    std::string where = name + ": line " + std::to_string(line);
    if (at >= reference.size()) return where + " is one too many: " + in_quotes(mine) + sizes;
    if (at >= trial.size()) return where + " is missing: " + in_quotes(theirs) + sizes;
    return where + " differs: " + in_quotes(mine) + ", reference " + in_quotes(theirs) + sizes;
}

// What two archive members are compared by: their uncompressed size and checksum as the archive's
// directory lists them. Nothing is unpacked.
struct MEMBER {
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The error text carries no path; archive_difference puts the file name in front of it.
bool read_directory(const std::string& path, zipkit::ZIP_DIRECTORY& directory,
                    std::string& error) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const uintmax_t size = std::filesystem::file_size(file, ec);
    SYSTEM_FILE f;
    if (ec || f.open_read(file) != 0) {
        error = "cannot be opened";
        return false;
    }
    return zipkit::read_directory(f, static_cast<uint64_t>(size), directory, error) == 0;
}

// The ignore patterns apply to member names as well as to files in the slot. `ignore` may be null,
// and if a name occurs twice the later entry counts.
bool read_members(const std::string& path, const NAME_PATTERNS* ignore,
                  std::map<std::string, MEMBER>& members, std::string& error) {
    zipkit::ZIP_DIRECTORY directory;
    if (!read_directory(path, directory, error)) return false;
    for (const zipkit::ZIP_ENTRY& e : directory.entries) {
        if (e.is_directory || (ignore && ignore->matches(e.name))) continue;
        members[e.name] = MEMBER{e.uncompressed, e.crc};
    }
    return true;
}

// Returns the first difference found, in the order of member names, or an empty string when there
// is none. Member order and compression do not matter. The reference is read first, so when both
// archives are unreadable the reference is the one reported.
std::string archive_difference(const std::string& name, const std::string& trial_path,
                               const std::string& reference_path, const NAME_PATTERNS* ignore) {
    std::map<std::string, MEMBER> trial, reference;
    std::string error;
    if (!read_members(reference_path, ignore, reference, error))
        return name + ": the reference archive is unreadable: " + error;
    if (!read_members(trial_path, ignore, trial, error))
        return name + ": not a readable archive: " + error;
    for (const auto& [member, want] : reference) {
        auto got = trial.find(member);
        std::string where = name + ": member " + member;
        if (got == trial.end()) return where + " missing";
        if (got->second.size != want.size)
            return where + " has " + std::to_string(got->second.size) + " bytes, reference " +
                   std::to_string(want.size);
        if (got->second.crc != want.crc) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " has CRC %08x, reference %08x", got->second.crc, want.crc);
            return where + buf;
        }
    }
    for (const auto& [member, got] : trial)
        if (!reference.count(member)) return name + ": member " + member + " is one too many";
    return "";
}

}  // namespace


bool NAME_PATTERNS::add(const std::string& pattern, std::string& error) {
    COMPILED_PATTERN* compiled = nullptr;
    int r = re_comp_w(&compiled, pattern.c_str());
    if (r != 0 || !compiled) {
        error = "the pattern \"" + pattern + "\" does not compile (error " + std::to_string(r) + ")";
        return false;
    }
    // The list element takes over the compiled pattern; a pattern that failed leaves the list as
    // it was.
    patterns_.emplace_back(compiled);
    return true;
}

// One matching pattern is enough, and an empty set matches nothing.
bool NAME_PATTERNS::matches(const std::string& name) const {
    for (const auto& p : patterns_) {
        MATCH_SPAN span;
        if (regexec(p.get(), name.c_str(), 1, &span) == 1) return true;
    }
    return false;
}

// A file the runtime or wrapper leaves in the slot has to be named here or by the job's rules, or
// reference_outputs takes it for a result and its content gets compared.
std::vector<std::string> runtime_bookkeeping_files() {
    return {"init_data.xml", "stderr.txt", "stderr.txt.old", "stdout.txt",
            WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP, "vorna_finish_called",
            "vorna_lockfile", "vorna_temporary_exit", INITIAL_FILE_LIST, INITIAL_FILE_LIST_TEMP,
            PROCESS_RECORD_FILE, PROCESS_RECORD_TEMP};
}

bool job_output_rules(const std::string& template_dir, OUTPUT_RULES& rules, int& ntasks,
                      std::string& error) {
    // job.xml may be a link file, as in a client's slot; its target is named from the slot.
    std::string path = template_dir + "/job.xml", target;
    resolve_filename(path.c_str(), target);
    if (target != path) {
        const std::filesystem::path named = std::filesystem::u8path(target);
        path = named.is_absolute() ? target : template_dir + "/" + target;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "the slot template has no job.xml: " + path;
        return false;
    }
    reset_job();
    // What the wrapper would log about the file is --check's business, not the trials'.
    job.log_passed_over = false;
    TEXT_IO io(f);
    XML_READER xp(&io);
    int r = parse_job(xp);
    std::fclose(f);
    if (r != 0) {
        error = "cannot read " + path + " (error " + std::to_string(r) + ")";
        return false;
    }
    // Assigned, not appended, so inputs from an earlier call are dropped. `rules.ignore` is left
    // as the caller set it.
    rules.inputs = list_slot_files(template_dir);
    // What the input archives hold is unpacked into the slot before the first task: input too.
    for (const std::string& name : job.unzip_input_names) {
        zipkit::ZIP_DIRECTORY directory;
        std::string ignored;
        // An input archive that cannot be read is passed over without an error; its members are
        // then not known as inputs.
        if (!read_directory(template_dir + "/" + name, directory, ignored)) continue;
        for (const zipkit::ZIP_ENTRY& e : directory.entries) rules.inputs.push_back(e.name);
    }
    rules.bookkeeping = runtime_bookkeeping_files();
    // Checkpoint and progress files show how far a task got, not what it computed, so they are
    // kept out of the comparison.
    for (const TASK& t : job.tasks) {
        for (const std::string& name : {t.checkpoint_filename, t.fraction_done_filename})
            if (!name.empty()) rules.bookkeeping.push_back(slot_name(name));
    }
    rules.archives.clear();
    if (!job.zip_output_name.empty()) rules.archives.push_back(slot_name(job.zip_output_name));
    // Has to be read before reset_job clears the task list.
    ntasks = static_cast<int>(job.tasks.size());
    reset_job();
    return true;
}

// A name listed as input stays excluded even if the application rewrote that file.
std::vector<std::string> reference_outputs(const std::string& reference_dir,
                                           const OUTPUT_RULES& rules) {
    std::vector<std::string> outputs;
    for (const std::string& name : list_slot_files(reference_dir)) {
        if (contains(rules.inputs, name) || contains(rules.bookkeeping, name)) continue;
        if (rules.ignore && rules.ignore->matches(name)) continue;
        outputs.push_back(name);
    }
    return outputs;
}

// An empty result means that no output differs. The reference decides what is looked for, so a
// file that only the trial has is not reported.
std::vector<std::string> output_differences(const std::string& reference_dir,
                                            const std::string& trial_dir,
                                            const OUTPUT_RULES& rules) {
    std::vector<std::string> differences;
    for (const std::string& name : reference_outputs(reference_dir, rules)) {
        const std::string reference_path = reference_dir + "/" + name;
        const std::string trial_path = trial_dir + "/" + name;
        std::error_code ec;
        // A directory of that name, or a failed query, also counts as missing.
        if (!std::filesystem::is_regular_file(std::filesystem::u8path(trial_path), ec)) {
            differences.push_back(name + ": missing");
            continue;
        }
        std::string d;
        std::string want, got;
        // Archives are tested first because equal members can still be packed into different
        // bytes, for instance with other timestamps.
        if (contains(rules.archives, name)) {
            d = archive_difference(name, trial_path, reference_path, rules.ignore);
        } else if (!read_whole_file(trial_path, got)) {
            d = name + ": unreadable";
        } else if (!read_whole_file(reference_path, want)) {
            d = name + ": the reference copy is unreadable";
        } else if (got != want) {
            d = content_difference(name, got, want);
        }
        if (!d.empty()) differences.push_back(d);
    }
    return differences;
}
