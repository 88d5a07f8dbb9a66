// The wrapper's archive steps: unpack the job's input archives before the first task, record
// the slot directory's names on the first run, and pack the new outputs after the last task.
//
// Every step works in the current directory (the slot directory), in background mode on the
// calling thread (and the packer's workers), which it leaves on return. Messages go to the log
// (support/log_line.h), where the wrapper gives them its prefix; a fatal failure ends the process
// with exit status 1.
//
// The job state (input archive names, output archive name, output patterns) is the job runner's;
// it is passed in so that this library does not depend on the runner.
#pragma once

#include <string>
#include <vector>

#include "archives/vorna_zip.h"
#include "support/filesys.h"

struct COMPILED_PATTERN;

// Told of a file a step could not create or write for a reason of the system's; it may end the
// process (the wrapper's temporary exit). When it returns, the step reports the failure as it
// does without one. Null: no one is told.
using FILE_TROUBLE = void (*)(const FILE_FAILURE& failure);

// Fixed names in the slot directory.
constexpr const char* INITIAL_FILE_LIST = "initial_file_list";
constexpr const char* INITIAL_FILE_LIST_TEMP = "initial_file_list_temp";
constexpr const char* OUTPUT_ARCHIVE_TEMP = "temp.zip";

// For each logical name present in the slot directory, in order: unpack the physical archive it
// resolves to into the slot directory, then delete the slot entry (a failed delete is reported
// and tolerated), so a restarted job does not unpack it again. A failed unpack ends the process.
// disk_bound (the init data's rsc_disk_bound; 0: none): an archive whose members would take the
// slot past it is refused before anything is written, which ends the process too.
// A member file that cannot be written goes to on_trouble first.
void unzip_inputs(const std::vector<std::string>& unzip_input_names, double disk_bound = 0,
                  FILE_TROUBLE on_trouble = nullptr);

// Writes the slot directory's entry names, one a line, to "initial_file_list" (through
// "initial_file_list_temp", so only a complete list is ever in place). Ends the process when the
// list cannot be written or moved into place, after on_trouble.
void write_initial_file_list(FILE_TROUBLE on_trouble = nullptr);

// The trimmed lines of "initial_file_list" in file order; empty when it does not open.
void read_initial_file_list(std::vector<std::string>& names);

// The slot directory names, in listing order, that are not in the initial list and match one of
// the patterns somewhere.
void collect_output_files(const std::vector<COMPILED_PATTERN*>& zip_output_patterns,
                          ZIP_FILE_LIST& selection);

// Packs the selected outputs into "temp.zip" and renames it to the output archive's name. Does
// nothing when zip_output_name is empty or an entry of that name already exists (a restarted
// job that has packed before). A failure ends the process; one of a file the archive could not be
// written to or moved into goes to on_trouble first (the partial archive already removed).
void zip_outputs(const std::string& zip_output_name,
                 const std::vector<COMPILED_PATTERN*>& zip_output_patterns,
                 FILE_TROUBLE on_trouble = nullptr);
