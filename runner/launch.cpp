// Win32 only: starting a task or daemon as a hidden, idle-priority child.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "initdata/file_names.h"
#include "runner/containment.h"
#include "runner/job.h"
#include "runner/log_texts.h"
#include "runner/task.h"
#include "runner/task_process.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/job_object.h"
#include "support/proc_time.h"
#include "support/win_handle.h"

namespace {

constexpr const char* PROJECT_DIR_MACRO = "$PROJECT_DIR";

// The handles a child's standard streams are opened on. The child holds its own copies once
// it runs, so ours are closed whether or not it started.
struct CHILD_STREAMS {
    WIN_HANDLE in, out, err;
};

WIN_HANDLE open_named_stream(const std::string& logical_name, const char* mode,
                             const char* message) {
    std::string path;
    resolve_filename(logical_name.c_str(), path);
    WIN_HANDLE h(open_for_child(path.c_str(), mode));
    if (!h) runner_log("%s", message);
    return h;
}

// The program's path: "$PROJECT_DIR" names the project directory (what precedes the macro is
// dropped); any other name is a logical name, resolved through its link file.
void program_path(const std::string& application, char* path, size_t capacity) {
    char buf[TASK_APP_NAME_SIZE];
    snprintf(buf, sizeof buf, "%s", application.c_str());
    if (const char* macro = strstr(buf, PROJECT_DIR_MACRO)) {
        snprintf(path, capacity, "%s%s", project_dir_or_dot(job.init_data.project_dir),
                 macro + strlen(PROJECT_DIR_MACRO));
    } else {
        resolve_filename(buf, path, capacity);
    }
}

// "$PROJECT_DIR" in the texts read from job.xml; the init data is known by now. "." stands in
// when the client gave no project directory.
bool expand_project_dir(std::string& text, const char* element) {
    if (text.find(PROJECT_DIR_MACRO) == std::string::npos) return true;
    const char* dir = project_dir_or_dot(job.init_data.project_dir);
    char buffer[TASK_TEXT_SIZE];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    if (!macro_substitute(buffer, sizeof buffer, PROJECT_DIR_MACRO, dir)) {
        runner_log("%s is longer than %d bytes once $PROJECT_DIR is expanded\n", element,
                   int(sizeof buffer) - 1);
        return false;
    }
    text = buffer;
    return true;
}

bool expand_texts(TASK& t) {
    if (!expand_project_dir(t.exec_dir, "exec_dir") ||
        !expand_project_dir(t.command_line, "command_line")) {
        return false;
    }
    for (std::string& entry : t.environment) {
        if (!expand_project_dir(entry, "setenv")) return false;
    }
    return true;
}

void append_arguments(std::string& command_line, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        command_line += ' ';
        command_line += argv[i];
    }
}

// cmd.exe in the system folder. A bare name would be searched for in the wrapper's folder and
// the current one (the slot) first. Should the folder be unknown, the empty name fails the
// launch rather than fall back on the search.
const std::string& shell_path() {
    static const std::string path = [] {
        char dir[MAX_PATH];
        UINT n = GetSystemDirectoryA(dir, sizeof dir);
        return n > 0 && n < sizeof dir ? std::string(dir) + "\\cmd.exe" : std::string();
    }();
    return path;
}

// Without a stderr_filename the child writes its errors into the wrapper's own stderr.txt.
CHILD_STREAMS open_child_streams(const TASK& t) {
    CHILD_STREAMS streams;
    if (!t.stdout_filename.empty()) {
        streams.out = open_named_stream(t.stdout_filename, "a",
                                        "Error: startup_info.hStdOutput is NULL\n");
    }
    if (!t.stdin_filename.empty()) {
        streams.in = open_named_stream(t.stdin_filename, "r",
                                       "Error: startup_info.hStdInput is NULL\n");
    } else {
        // The null device, which reads as end-of-file: with no handle at all, a task that reads
        // its input may wait for ever on whatever the system lends it.
        streams.in = WIN_HANDLE(open_for_child("NUL", "r"));
    }
    if (!t.stderr_filename.empty()) {
        streams.err = open_named_stream(t.stderr_filename, "a",
                                        "Error: startup_info.hStdError is NULL\n");
    } else {
        streams.err = WIN_HANDLE(open_for_child("stderr.txt", "a"));
    }
    return streams;
}

// Said once: a system without handle lists hands every child all our inheritable handles.
void note_handles_not_listed(const PROCESS_START& how) {
    static bool said = false;
    if (how.handles_listed || said) return;
    said = true;
    runner_log("wrapper: this system cannot limit what a task inherits to its standard streams; "
               "it inherits every inheritable handle of the wrapper\n");
}

// The class the client started the wrapper in.
DWORD& starting_priority_class() {
    static DWORD wrapper_class = 0;
    return wrapper_class;
}

const char* priority_class_name(DWORD priority_class) {
    return priority_class == BELOW_NORMAL_PRIORITY_CLASS ? "below normal" : "idle";
}

// False, with the reason written when `report` is set, when the system refuses to start the
// process. It is created suspended, inside `job` where the system allows that in the same call
// (`how.in_job`).
bool create_task_process(const TASK& t, const std::string& command, const CHILD_STREAMS& streams,
                         JOB_OBJECT& job, DWORD extra_flags, bool report, PROCESS_INFORMATION& pi,
                         PROCESS_START& how) {
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // Hidden: a GUI program's first window too, not only the console a console program would
    // get.
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = streams.in.get();
    si.hStdOutput = streams.out.get();
    si.hStdError = streams.err.get();
    std::string env = build_environment(t);
    const char* dir = t.exec_dir.empty() ? nullptr : t.exec_dir.c_str();
    std::vector<char> command_buffer(command.begin(), command.end());
    command_buffer.push_back(0);
    // Hidden (no console window for console programs) and at the job's low priority. The child
    // inherits its three streams and nothing else of ours: a handle it held would keep our
    // files open, and our debug-output objects busy, for as long as it or anything it left
    // behind runs.
    BOOL ok = create_process_in_job(job, command_buffer.data(),
                                    {streams.in.get(), streams.out.get(), streams.err.get()},
                                    CREATE_NO_WINDOW |
                                        task_priority_class(starting_priority_class()) |
                                        extra_flags,
                                    env.empty() ? nullptr : const_cast<char*>(env.data()), dir, si,
                                    pi, how);
    if (ok) {
        note_handles_not_listed(how);
        return true;
    }
    if (!report) return false;
    char text[1024];
    system_error_text(GetLastError(), text, sizeof text);
    runner_log("can't run app: %s\n", with_inserts_filled(text, t.application).c_str());
    runner_log("Error: command is '%s'\n", command.c_str());
    runner_log("Error: exec_dir is '%s'\n", t.exec_dir.c_str());
    return false;
}

// Test seam: VORNA_TEST_LAUNCH_PAUSE_MS holds the launch for that many milliseconds between its
// steps, so a test can kill the wrapper at a chosen moment of a launch. Never set outside tests.
void test_launch_pause() {
    static const DWORD pause_ms = [] {
        const char* value = getenv("VORNA_TEST_LAUNCH_PAUSE_MS");
        return value ? static_cast<DWORD>(strtoul(value, nullptr, 10)) : DWORD(0);
    }();
    if (pause_ms) Sleep(pause_ms);
}

// The number alone: the system's texts end in a line break, and this is one line.
void log_no_job_object(const char* path, int error) {
    runner_log("wrapper: no job object for %s (error %d); its processes are followed through "
               "the process tree\n",
               path, error);
}

// Puts a launched, still suspended process into its job unless the creation already did. 0, or
// the reason it could not be done.
int join_job(JOB_OBJECT& job, const PROCESS_INFORMATION& pi, const PROCESS_START& how,
             int create_error) {
    if (how.in_job) return 0;
    return job.valid() ? job.assign(pi.hProcess) : create_error;
}

void end_unstarted(const PROCESS_INFORMATION& pi) {
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// Set once the job we run in has refused to nest a task's job and let a task leave it: each
// later launch asks to leave at once, rather than start a process only to end it.
bool breakaway_at_once = false;

// Where the job we run in does not let a process nest a job of its own (Windows 7), the
// process, which has not run yet, is started once more asking to leave our job (which the
// system refuses unless our job allows it). That one takes the first one's place only once it
// is in its own job; else it is ended and the first runs on where it is. 0, or the first one's
// refusal (`error`) when it keeps its place.
int start_outside_our_job(const TASK& t, const std::string& command, const CHILD_STREAMS& streams,
                          JOB_OBJECT& job, int error, PROCESS_INFORMATION& pi) {
    PROCESS_INFORMATION outside = {};
    PROCESS_START how;
    if (!create_task_process(t, command, streams, job, CREATE_BREAKAWAY_FROM_JOB, false, outside,
                             how)) {
        return error;
    }
    record_process(outside.hProcess);
    if (join_job(job, outside, how, 0) != 0) {
        end_unstarted(outside);
        return error;
    }
    end_unstarted(pi);
    pi = outside;
    breakaway_at_once = true;
    return 0;
}

// The launch proper: the process created suspended and in its job. Where nothing serves, the
// job is given up for this process (a task's own job is closed); the process runs anyway,
// followed by the process-tree walk as without job objects.
bool start_in_job(const TASK& t, const std::string& command, const CHILD_STREAMS& streams,
                  JOB_OBJECT& job, int job_error, const char* path, PROCESS_INFORMATION& pi) {
    PROCESS_START how;
    const bool leave = breakaway_at_once && job.valid();
    if (!create_task_process(t, command, streams, job, leave ? CREATE_BREAKAWAY_FROM_JOB : 0,
                             !leave, pi, how) &&
        !(leave && create_task_process(t, command, streams, job, 0, true, pi, how))) {
        return false;
    }
    // Recorded at once, before it first runs: a wrapper killed from here on leaves a record
    // that its successor ends the process by, should no job object have done so.
    record_process(pi.hProcess);
    test_launch_pause();
    int error = join_job(job, pi, how, job_error);
    if (error && !leave && job.valid() && in_some_job(GetCurrentProcess())) {
        error = start_outside_our_job(t, command, streams, job, error, pi);
    }
    if (error) log_no_job_object(path, error);
    return true;
}

}  // namespace

unsigned long task_priority_class(unsigned long wrapper_class) {
    return wrapper_class == BELOW_NORMAL_PRIORITY_CLASS ? BELOW_NORMAL_PRIORITY_CLASS
                                                        : IDLE_PRIORITY_CLASS;
}

void note_starting_priority_class() {
    starting_priority_class() = GetPriorityClass(GetCurrentProcess());
}

JOB_OBJECT& daemons_job() {
    static JOB_OBJECT job;
    return job;
}

void* open_for_child(const char* path, const char* mode) {
    SECURITY_ATTRIBUTES sa = {};
    sa.nLength = sizeof sa;
    sa.bInheritHandle = TRUE;
    DWORD access, share, disposition;
    if (!strcmp(mode, "r")) {
        access = GENERIC_READ;
        share = FILE_SHARE_READ;
        disposition = OPEN_EXISTING;
    } else if (!strcmp(mode, "w")) {
        access = GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
    } else if (!strcmp(mode, "a")) {
        // Append-only access: every write lands at the current end, so a child and the wrapper
        // writing the same file (stderr.txt) never overwrite each other's lines. The attribute
        // and security reads are what a run-time's fstat of its own stream asks for at start.
        access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL |
                 SYNCHRONIZE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_ALWAYS;
    } else {
        return nullptr;
    }
    HANDLE h = CreateFileA(path, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!strcmp(mode, "a")) SetFilePointer(h, 0, nullptr, FILE_END);
    return h;
}

int TASK::run(int argc, char** argv) {
    if (!fraction_done_filename.empty()) vorna_delete_file(fraction_done_filename.c_str());
    if (application.size() >= TASK_APP_NAME_SIZE) {
        runner_log("application name is %d bytes long, at most %d are allowed: %.40s...\n",
                   int(application.size()), int(TASK_APP_NAME_SIZE) - 1, application.c_str());
        return ERR_EXEC;
    }
    char path[1024];
    program_path(application, path, sizeof path);
    if (!path_exists(path)) {
        runner_log("application %s missing\n", path);
        // Daemons may already run; they must not outlive the wrapper.
        kill_job_processes();
        plain_exit(EXIT_JOB_FAILED);
    }
    if (!expand_texts(*this)) return ERR_EXEC;
    if (append_cmdline_args) append_arguments(command_line, argc, argv);

    runner_log("wrapper: running %s (%s) at %s priority\n", path, command_line.c_str(),
               priority_class_name(task_priority_class(starting_priority_class())));
    slash_to_backslash(path);
    const std::string command = task_command(path, command_line, shell_path());
    if (::runs_through_shell(path) && command.size() > SHELL_COMMAND_LIMIT) {
        runner_log("the command for %s is %d characters long; cmd.exe takes at most %d\n", path,
                   int(command.size()), int(SHELL_COMMAND_LIMIT));
        return ERR_EXEC;
    }
    const CHILD_STREAMS streams = open_child_streams(*this);

    // The job object exists before the process does, so no moment of the launch leaves a
    // process outside it; a daemon joins the one job all daemons share.
    JOB_OBJECT own_job;
    JOB_OBJECT& job_object = daemon ? daemons_job() : own_job;
    int job_error = job_object.valid() ? 0 : job_object.create();
    test_launch_pause();

    PROCESS_INFORMATION pi = {};
    if (!start_in_job(*this, command, streams, job_object, job_error, path, pi)) return ERR_EXEC;
    const bool in_job = job_object.holds(pi.hProcess);
    if (!in_job) own_job.close();
    console_host_in_job = in_job && console_host_joins_job(pi.hProcess);
    test_launch_pause();
    // The first thread keeps its class's normal level, as every other thread of the task has:
    // lowered alone, a program's main thread would be starved by its own workers.
    ResumeThread(pi.hThread);
    process = make_task_process(pi.hProcess, pi.hThread, std::move(own_job));
    process_id = static_cast<int32_t>(pi.dwProcessId);
    runs_through_shell = ::runs_through_shell(path);
    is_suspended = false;
    run_seconds = 0;
    return 0;
}
