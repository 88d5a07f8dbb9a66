// Win32 code only (through the support library's retrying file operations and listings).
//
// Each step leaves the slot directory in a state from which a restarted wrapper goes on
// correctly: an unpacked input loses its slot entry, the initial list is put in place only when
// complete, and the output archive appears under its final name only when packed. Each runs in
// background mode (support/background_work.h): at the lowest CPU and I/O priority, and so do the
// packer's deflate workers, so the job's heavy minutes at its start and end leave the
// volunteer's machine to the volunteer.
#include "archives/archive_steps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archives/pattern.h"
#include "initdata/file_names.h"
#include "support/background_work.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/log_line.h"
#include "support/strings.h"

namespace {

// Directory entry names are cut to this buffer, as everywhere in the system.
constexpr int NAME_BUFFER = 256;

// Every entry of the current directory but "." and "..", in the order the system lists them.
std::vector<std::string> slot_entries() {
    std::vector<std::string> names;
    DIR_LISTING* listing = dir_open(".");
    if (!listing) return names;
    char name[NAME_BUFFER];
    while (dir_next(name, listing, sizeof name) == 0) names.push_back(name);
    dir_close(listing);
    return names;
}

void tell_trouble(FILE_TROUBLE on_trouble, FILE_CALL call, int code, const std::string& file) {
    FILE_FAILURE trouble;
    trouble.call = call;
    trouble.code = code;
    trouble.file = file;
    on_trouble(trouble);
}

}  // namespace

void unzip_inputs(const std::vector<std::string>& unzip_input_names, double disk_bound,
                  FILE_TROUBLE on_trouble) {
    BACKGROUND_WORK background;
    for (const std::string& name : unzip_input_names) {
        if (!path_exists(name.c_str())) continue;
        std::string physical;
        resolve_filename(name.c_str(), physical);
        ZIP_FAILURE failure;
        int status = vorna_zip(ZIP_OPERATION_UNPACK, physical, nullptr, disk_bound,
                               on_trouble ? &failure : nullptr);
        if (status != 0) {
            if (failure.code != 0) {
                tell_trouble(on_trouble, FILE_CALL::write, failure.code, failure.name);
                log_line("unzip error: %s: %s\n", failure.name.c_str(), failure.text.c_str());
            }
            log_line("vorna_unzip() error: %d\n", status);
            plain_exit(EXIT_JOB_FAILED);
        }
        int rc = vorna_delete_file(name.c_str());
        if (rc != 0) log_line("vorna_delete_file() error: %d\n", rc);
    }
}

void write_initial_file_list(FILE_TROUBLE on_trouble) {
    BACKGROUND_WORK background;
    // Text mode line ends, as the list has always had them.
    std::string text;
    for (const std::string& name : slot_entries()) text += name + "\r\n";
    // Put in place whole or not at all: a short list would make old inputs look like new outputs.
    FILE_FAILURE failure;
    if (write_state_file(INITIAL_FILE_LIST, INITIAL_FILE_LIST_TEMP, text, failure) == 0) return;
    if (on_trouble) on_trouble(failure);
    if (failure.call == FILE_CALL::create) {
        log_line("failed to create %s: %d\n", INITIAL_FILE_LIST_TEMP, failure.code);
    } else if (failure.call == FILE_CALL::rename) {
        log_line("vorna_rename() error: %d\n", failure.code);
    } else {
        log_line("failed to write %s: %d\n", INITIAL_FILE_LIST_TEMP, failure.code);
    }
    plain_exit(EXIT_JOB_FAILED);
}

void read_initial_file_list(std::vector<std::string>& names) {
    FILE* f = fopen(INITIAL_FILE_LIST, "r");
    if (!f) return;
    char line[NAME_BUFFER];
    while (fgets(line, sizeof line, f)) {
        trim_in_place(line);
        names.push_back(line);
    }
    fclose(f);
}

void collect_output_files(const std::vector<COMPILED_PATTERN*>& zip_output_patterns, ZIP_FILE_LIST& selection) {
    std::vector<std::string> initial;
    read_initial_file_list(initial);
    for (const std::string& name : slot_entries()) {
        bool was_there = false;
        for (const std::string& old : initial) {
            if (old == name) {
                was_there = true;
                break;
            }
        }
        if (was_there) continue;
        for (COMPILED_PATTERN* pattern : zip_output_patterns) {
            MATCH_SPAN span;
            if (regexec(pattern, name.c_str(), 1, &span) == 1) {
                selection.push_back(name);
                break;
            }
        }
    }
}

void zip_outputs(const std::string& zip_output_name, const std::vector<COMPILED_PATTERN*>& zip_output_patterns,
                 FILE_TROUBLE on_trouble) {
    if (zip_output_name.empty()) return;
    if (path_exists(zip_output_name.c_str())) return;
    BACKGROUND_WORK background;
    ZIP_FILE_LIST selection;
    collect_output_files(zip_output_patterns, selection);
    ZIP_FAILURE failure;
    int status = vorna_zip(ZIP_OPERATION_PACK, OUTPUT_ARCHIVE_TEMP, &selection, 0,
                           on_trouble ? &failure : nullptr);
    if (status != 0 && failure.code != 0) {
        // The kit has removed what it had written of the archive.
        tell_trouble(on_trouble, FILE_CALL::write, failure.code, failure.name);
        write_zip_error(failure);
        plain_exit(status);
    }
    if (status != 0) {
        log_line("vorna_zip() failed: %d\n", status);
        plain_exit(EXIT_JOB_FAILED);
    }
    std::string physical;
    resolve_filename(zip_output_name.c_str(), physical);
    int rc = vorna_rename(OUTPUT_ARCHIVE_TEMP, physical.c_str());
    if (rc != 0) {
        if (on_trouble) tell_trouble(on_trouble, FILE_CALL::rename, rc, physical);
        log_line("failed to rename temp.zip: %d\n", rc);
        plain_exit(EXIT_JOB_FAILED);
    }
}
