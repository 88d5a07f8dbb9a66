// TASK: one program of a job, as read from job.xml and as launched and supervised.
//
// Portable header: the launched process is held through an opaque owner (TASK_PROCESS, Win32,
// in task_process.h), so the job-description grammar builds and is tested on any host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/usage.h"

struct XML_READER;
struct TASK_PROCESS;

// Capacity of the texts exec_dir, setenv and command_line while they are read and expanded.
constexpr size_t TASK_TEXT_SIZE = 8192;
// An application name must be shorter than this.
constexpr size_t TASK_APP_NAME_SIZE = 256;

struct TASK {
    // The deleter travels with the pointer, so portable code can destroy a TASK without
    // knowing what TASK_PROCESS holds; a task never launched has none.
    using PROCESS_PTR = std::unique_ptr<TASK_PROCESS, void (*)(TASK_PROCESS*)>;

    // Read from the job description.
    std::string application;
    std::string exec_dir;
    std::vector<std::string> environment;  // NAME=value, in file order
    std::string stdin_filename;
    std::string stdout_filename;
    std::string stderr_filename;
    std::string checkpoint_filename;
    std::string fraction_done_filename;
    std::string command_line;
    double weight = 1.0;
    bool daemon = false;
    bool append_cmdline_args = false;
    bool multi_process = false;
    double time_limit = 0;  // seconds of unsuspended running; 0 means none

    // Run time.
    double peak_cpu_time = 0;
    double exit_cpu_time = 0;
    double base_cpu_time = 0;
    bool is_suspended = false;
    // Seconds of the clock (task_clock) the task has run while not suspended, counted by poll
    // up to run_clock; run_clock is 0 until the first poll.
    double run_seconds = 0;
    double run_clock = 0;
    // Counted the same way while suspended.
    double suspended_seconds = 0;
    // What the CPU samples' walks saw, for the task's usage line.
    USAGE_SAMPLES usage_samples;
    // The system started a console host for the task's process inside its job, which the job's
    // count of processes then holds.
    bool console_host_in_job = false;
    PROCESS_PTR process{nullptr, nullptr};  // released once poll sees the task finished
    int32_t process_id = 0;                 // 0: never launched
    // Started through cmd.exe (a .bat or .cmd application): the work is done by its children,
    // so a suspension takes in the whole tree.
    bool runs_through_shell = false;
    int64_t checkpoint_mtime = 0;
    bool checkpoint_unseen = true;

    // Each group of methods lives in one file: reading in job_file.cpp, launching in
    // launch.cpp and supervising in supervise.cpp (both Win32), the file observations in
    // task_files.cpp.

    // Reads the content of a task element; the reader stands just after the start tag. 0 at the
    // matching end tag, ERR_XML_PARSE when the input ends or an item overflows first, or when an
    // expanded text no longer fits its buffer.
    int parse(XML_READER& xp);

    // Launches the task (Win32). 0, or ERR_EXEC when the process cannot be created or the task
    // cannot be prepared. A missing program file ends the process with EXIT_JOB_FAILED.
    int run(int argc, char** argv);
    // Counts the run seconds up to now, then: true once the task has ended or reached its time
    // limit; status is then its exit code, or 0 after a time-limit stop. Called before every
    // change of the suspension, so each interval counted is wholly running or wholly suspended.
    // may_have_ended false: the caller knows the process handle was not signalled when it last
    // looked (a wait that woke for something else), so its end is not asked for again.
    bool poll(int& status, bool may_have_ended = true);
    // Ends the task's process and its descendants, orphans included where a job object holds
    // them.
    void kill();
    void stop();
    // While suspended, at each duty: takes what has appeared in the task since into the
    // suspension, so that resume releases it with the rest.
    void keep_stopped();
    void resume();
    // Highest CPU time seen for the task's processes, after a new measurement.
    double cpu_time();

    // Portable observations of the files the task writes.
    bool checkpoint_changed();
    double read_fraction_done();
};

// The clock a task's run seconds and the driver's duties are counted on (Win32): seconds from
// an arbitrary start, never set back as the time of day may be, standing still while the
// machine sleeps or hibernates.
double task_clock();
// The driver's duties (fraction done, progress report, checkpoint check) come once a period
// while a task runs; it wakes at least this often.
constexpr double DUTY_SECONDS = 1.0;
// Adds the seconds since run_clock up to now (a reading of task_clock) to the run seconds, or to
// the suspended ones while the task is suspended, then sets run_clock to now; the first call
// only sets the clock. An interval longer than anything of ours holds the driver (10 s) counts
// as DUTY_SECONDS, and a clock that stands still or goes back adds nothing.
void count_run_time(TASK& t, double now);

// The priority class (a Windows class value) the job's programs are started in, given the class
// the client started the wrapper in (0 where it could not be read): idle, so that a job only
// ever uses cycles nobody else wants; below normal where the client chose that for the
// wrapper, as clients do for jobs that drive a GPU, whose programs must keep it fed.
unsigned long task_priority_class(unsigned long wrapper_class);
// Read before the wrapper sets its own class, once, at the start (Win32).
void note_starting_priority_class();

// Launch helpers (Win32).
// Opens path as an inheritable handle for a child's standard stream; mode "r", "w" or "a".
// Null on failure or for any other mode.
void* open_for_child(const char* path, const char* mode);
// The environment block for a task: each entry and a NUL, one more NUL at the end. Empty when
// the task has no environment entries (the child then inherits the wrapper's).
std::string build_environment(const TASK& task);
void slash_to_backslash(char* path);
// The command line a task is started with: the quoted program path, a space, then command_line.
// A program ending in ".bat" or ".cmd" (in any case) is run through the shell, cmd.exe by
// its full path (a bare name would be searched for, the slot included).
std::string task_command(const char* path, const std::string& command_line,
                         const std::string& shell);
// cmd.exe cuts a command line longer than this.
constexpr size_t SHELL_COMMAND_LIMIT = 8191;
// Whether the program runs through cmd.exe (a .bat or .cmd file, in any case), so that the
// program doing the work is always a child of the process started.
bool runs_through_shell(const char* path);
