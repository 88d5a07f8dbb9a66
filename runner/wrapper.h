// The wrapper's driver and the operations it strings together: command line, checkpoint,
// progress, the client's requests and the daemons.
#pragma once

#include <cstddef>
#include <vector>

#include "runner/task.h"

struct FILE_FAILURE;
struct RUNTIME_STATUS;

// The wrapper's own checkpoint, in the slot directory.
constexpr const char* WRAPPER_CHECKPOINT_FILE = "wrapper_checkpoint.txt";
// Written first and moved over the checkpoint, so a crash never leaves it half-written.
constexpr const char* WRAPPER_CHECKPOINT_TEMP = "wrapper_checkpoint.txt.tmp";

// How many runs in a row ended with a temporary exit because a file could not be written. Any
// run that records progress (writes a checkpoint) removes it.
constexpr const char* TEMPORARY_EXITS_FILE = "wrapper_temporary_exits.txt";
constexpr const char* TEMPORARY_EXITS_TEMP = "wrapper_temporary_exits.txt.tmp";
// After this many in a row, a run that would exit temporarily once more ends the job with
// EXIT_FILE_TROUBLE instead.
constexpr int TEMPORARY_EXIT_LIMIT = 20;
// Seconds after which the client is asked to start a job again that a full disk stopped.
constexpr int TEMPORARY_EXIT_DELAY = 300;
// Room held in the slot for the few bytes a temporary exit has to write on a full disk.
constexpr const char* DISK_RESERVE_FILE = "wrapper_disk_reserve";
constexpr int DISK_RESERVE_BYTES = 64 * 1024;

// ---- Portable ------------------------------------------------------------------------------
// Splits text in place into words (quotes ' and " group, no escapes). Returns the count; words
// holds pointers into text followed by a null entry, however many words there are.
int parse_command_line(char* text, std::vector<char*>& words);
// The value of "--nthreads" among argv[1..]; 1 when absent or when it is the last word.
int nthreads_from_args(int argc, char** argv);
// 0 and the stored values (0 and 0.0 when the content is not two numbers, or is a negative count
// or a CPU time that is negative or not finite, which is logged); ERR_FOPEN when the file cannot
// be opened (the values are then 0 and 0.0).
int read_checkpoint(int& ntasks_completed, double& cpu);
// Same, from a named file.
int read_checkpoint_file(const char* path, int& ntasks_completed, double& cpu);
// The count in a TEMPORARY_EXITS_FILE; 0 when it is missing or holds no count of 0 or more.
int read_temporary_exit_count(const char* path);
// What "$PROJECT_DIR" stands for in every field: the project directory, or "." when the client
// gave none (never the empty text, which would make "$PROJECT_DIR/x" a path at the drive root).
const char* project_dir_or_dot(const char* project_dir);
// The job's fraction done while task k runs: (weight_done + f * weight) / weight_sum, and 0
// when the weights sum to 0.
double job_fraction_done(double weight_done, double task_fraction, double task_weight,
                         double weight_sum);

// ---- Win32 ---------------------------------------------------------------------------------
// Replaces wrapper_checkpoint.txt inside a critical section. A quit or abort pending when the
// section is left ends the process there, with the job's processes ended first.
void write_checkpoint(int ntasks_completed, double cpu);
// When the failure is one that passes (file_failure_passes), ends the job for now and does not return: the task and daemons ended, one line naming
// the file and the system's reason, the disk reserve given up, the count of temporary exits in a
// row raised, and vorna_temporary_exit asking for a restart in TEMPORARY_EXIT_DELAY seconds
// ("disk full: can't write wrapper_checkpoint.txt"). After TEMPORARY_EXIT_LIMIT of them in a
// row it ends the job with EXIT_FILE_TROUBLE instead. Returns for any other failure, which the
// caller reports as before.
void temporary_exit_on(const FILE_FAILURE& failure);
// Makes DISK_RESERVE_FILE DISK_RESERVE_BYTES long when it is not; a failure goes unmentioned.
void keep_disk_reserve();
// Removes DISK_RESERVE_FILE, making its room free for what is written next.
void release_disk_reserve();
// Applies the client's requests to the running task; a quit, abort or lost client ends the
// task's processes and the daemons, then the process with status 0.
void poll_client_messages(TASK& task);
// The line that says why the job stops for now (the client's quit or abort, or its loss), which
// task was ended (ended: null when none ran) and where a restart resumes.
void log_job_stop(const RUNTIME_STATUS& status, const TASK* ended);
// 0 when every daemon started, else the first launch failure (later daemons are not started).
int start_daemons(int argc, char** argv);
// Ends the daemons and everything they started; may be called any number of times.
void kill_daemons();
// Ends every process the wrapper started (task trees, daemons and their children); used on
// every path that ends the job early.
void kill_job_processes();
// One line for each input archive of the job that is not in the slot, which unzip_inputs
// passes over.
void log_absent_inputs();
// Never returns: every path ends in vorna_finish or a process exit.
int wrapper_main(int argc, char** argv);
