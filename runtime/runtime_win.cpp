// Win32 only. Runtime start-up, the status and init data the application reads, progress
// reports, critical sections, checkpoints and the ways the process ends.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "diagnostics/diagnostics.h"
#include "runtime/messages.h"
#include "runtime/runtime.h"
#include "runtime/runtime_state.h"
#include "support/errors.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"
#include "support/strings.h"

namespace {

const char LOCK_FILE[] = "vorna_lockfile";
const char INIT_DATA_FILE[] = "init_data.xml";
const char FINISH_FILE[] = "vorna_finish_called";
const char TEMPORARY_EXIT_FILE[] = "vorna_temporary_exit";

// Never destroyed: the timer thread may still read it while the C library runs its exit
// handlers.
RUNTIME_STATE* g_state = new RUNTIME_STATE;

}  // namespace

// ---- the one state ------------------------------------------------------------------------

RUNTIME_STATE::RUNTIME_STATE() {
    init_data.clear();
}

RUNTIME_STATE::~RUNTIME_STATE() = default;

RUNTIME_STATE& runtime_state() {
    return *g_state;
}

void reset_runtime_state() {
    RUNTIME_STATE* old = g_state;
    if (old->mapping) detach_segment(old->mapping, old->segment.shm);
    if (old->slot_lock.locked) old->slot_lock.unlock(LOCK_FILE);
    RUNTIME_HOOKS hooks = old->hooks;
    g_state = new RUNTIME_STATE;
    // A test installs its seams once; a reset keeps them.
    g_state->hooks = hooks;
    delete old;
}

void runtime_sleep(double seconds) {
    if (g_state->hooks.sleep)
        g_state->hooks.sleep(seconds);
    else
        sleep_seconds(seconds);
}

char* log_prefix(char* buffer, int size) {
    return format_log_prefix(buffer, size, std::time(nullptr),
                             static_cast<int>(GetCurrentProcessId()));
}

void runtime_log(const char* format, ...) {
    char prefix[256];
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // One write per line, so the timer's and the worker's lines never interleave mid-line.
    std::fprintf(stderr, "%s %s", log_prefix(prefix, sizeof prefix), message);
}

// ---- options and start-up -----------------------------------------------------------------

void default_options(RUNTIME_OPTIONS& options) {
    options = RUNTIME_OPTIONS{};
    options.slot_owner = 1;
    options.watch_client = 1;
    options.relay_trickle_up = 1;
    options.relay_trickle_down = 1;
    options.accept_control = 1;
    options.timer_sends_status = 1;
    options.act_directly = 1;
}

int checkpoint_period_seconds() {
    RUNTIME_STATE& st = *g_state;
    double period = st.init_data.checkpoint_period;
    // Truncated toward zero; a value beyond int range (a garbled file) counts as 0 and so 300.
    int seconds = (period > -2147483648.0 && period < 2147483647.0) ? static_cast<int>(period) : 0;
    int minimum = st.min_checkpoint_seconds.load();
    if (minimum > seconds) seconds = minimum;
    if (seconds == 0) seconds = 300;
    return seconds;
}

int load_init_data() {
    APP_INIT_DATA& data = g_state->init_data;
    if (data.project_preferences) {
        std::free(data.project_preferences);
        data.project_preferences = nullptr;
    }
    data.clear();
    data.checkpoint_period = 300.0;
    if (!path_exists(INIT_DATA_FILE)) {
        runtime_log("Can't open init data file - running in standalone mode\n");
        return ERR_FOPEN;
    }
    FILE* f = open_with_retry(INIT_DATA_FILE, "r");
    if (!f) {
        runtime_log("Can't open init data file - running in standalone mode\n");
        return ERR_FOPEN;
    }
    int retval = parse_init_data_file(f, data);
    std::fclose(f);
    if (retval) {
        runtime_log("Can't parse init data file - running in standalone mode\n");
        return retval;
    }
    return 0;
}

namespace {

// "shm_" + the init data's comm_obj_name, attached into the state. 0, or ERR_FAILED when the
// segment cannot be opened or mapped, or the name is too long.
int attach_client_segment() {
    RUNTIME_STATE& st = *g_state;
    char name[SEGMENT_NAME_SIZE];
    if (segment_name(st.init_data.comm_obj_name, name) != 0) return ERR_FAILED;
    void* address = nullptr;
    MAPPING_HANDLE mapping = attach_segment(name, &address);
    if (!mapping) {
        st.segment.shm = nullptr;
        return ERR_FAILED;
    }
    st.mapping = mapping;
    st.segment.shm = static_cast<SEGMENT_CHANNELS*>(address);
    return 0;
}

}  // namespace

bool write_temporary_exit_text(FILE* f, int delay, const char* reason) {
    std::fprintf(f, "%d\n", delay);
    if (reason) std::fprintf(f, "%s\n", reason);
    bool whole = std::ferror(f) == 0;
    if (std::fclose(f) != 0) whole = false;
    return whole;
}

int write_temporary_exit_file(int delay, const char* reason) {
    FILE* f = std::fopen(TEMPORARY_EXIT_FILE, "w");
    if (!f) return ERR_FOPEN;
    if (write_temporary_exit_text(f, delay, reason)) return 0;
    // A cut marker would tell the client a wrong delay, or none: better no marker at all.
    std::remove(TEMPORARY_EXIT_FILE);
    return ERR_WRITE;
}

namespace {

// The slot lock: a second instance in the same slot waits once, then asks the client to try
// again later rather than run two copies of the job over the same files.
void take_slot_lock() {
    RUNTIME_STATE& st = *g_state;
    int code = st.slot_lock.lock(LOCK_FILE);
    if (code == 0) return;
    runtime_log("Can't acquire lockfile (%d) - waiting %ds\n", code, SLOT_LOCK_WAIT_SECONDS);
    runtime_sleep(SLOT_LOCK_WAIT_SECONDS);
    code = st.slot_lock.lock(LOCK_FILE);
    if (code == 0) return;
    runtime_log("Can't acquire lockfile (%d) - exiting\n", code);
    char text[256];
    runtime_log("Error: %s\n", system_error_text(static_cast<unsigned long>(code), text, sizeof text));
    if (write_temporary_exit_file(SLOT_LOCK_RETRY_DELAY, "Waiting to acquire lock") == 0) runtime_exit(0);
    // Without the marker the client would read the exit as a failure; running unlocked is the
    // lesser harm.
}

// The segment's name must fit the global form whole: a cut name would open some other job's
// segment, or none, so a too-long name means standalone.
bool comm_obj_name_fits() {
    char name[SEGMENT_NAME_SIZE];
    const char* comm = g_state->init_data.comm_obj_name;
    if (segment_name(comm, name) == 0) return true;
    runtime_log("comm_obj_name is too long for a shared memory name (%d characters, at most %d) - "
                "running in standalone mode\n",
                static_cast<int>(strnlen(comm, sizeof g_state->init_data.comm_obj_name)),
                SEGMENT_NAME_SIZE - 1 - 11);
    return false;
}

int initialise(const RUNTIME_OPTIONS& options) {
    RUNTIME_STATE& st = *g_state;
    st.options = options;
    if (!diagnostics_is_set_up()) {
        int retval = diagnostics_setup_application(DIAG_RUNTIME_FLAGS);
        if (retval) return retval;
    }
    st.status.client_lost = 0;
    st.status.suspended = 0;
    st.status.quit_requested = 0;
    st.status.abort_requested = 0;

    if (st.options.slot_owner) take_slot_lock();

    if (load_init_data() != 0) {
        st.standalone = true;
    } else if (!comm_obj_name_fits()) {
        st.standalone = true;
    } else {
        int retval = attach_client_segment();
        if (retval) {
            runtime_log("Can't set up shared mem: %d. Will run in standalone mode.\n", retval);
            st.standalone = true;
        }
    }

    st.initial_cpu_time = st.init_data.wu_cpu_time;
    st.last_cpu_time = st.init_data.wu_cpu_time;
    st.last_checkpoint_cpu = st.init_data.wu_cpu_time;
    st.fraction_done = -1;
    st.checkpoint_countdown = checkpoint_period_seconds();
    if (st.standalone) st.options.watch_client = 0;
    st.heartbeat_deadline = st.ticks + HEARTBEAT_GRACE_TICKS;
    st.control_mutex = WIN_HANDLE(CreateMutexA(nullptr, FALSE, nullptr));
    // Auto-reset: there is one waiter, which reads the status after every wake.
    st.control_event = WIN_HANDLE(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!st.hooks.start_timer) return 0;
    return start_timer_thread();
}

}  // namespace

int runtime_init(const RUNTIME_OPTIONS& options) {
    return initialise(options);
}

int runtime_init_defaults() {
    RUNTIME_OPTIONS options;
    default_options(options);
    return initialise(options);
}

int runtime_init_multithreaded() {
    RUNTIME_OPTIONS options;
    default_options(options);
    options.suspend_all_threads = 1;
    return initialise(options);
}

bool runtime_is_standalone() {
    return g_state->standalone;
}

void* runtime_control_event() {
    return g_state->control_event.get();
}

int get_runtime_status(RUNTIME_STATUS& out) {
    const RUNTIME_STATUS_FIELDS& s = g_state->status;
    out.client_lost = s.client_lost;
    out.suspended = s.suspended;
    out.quit_requested = s.quit_requested;
    out.reread_requested = s.reread_requested;
    out.abort_requested = s.abort_requested;
    out.wss = s.wss;
    out.max_wss = s.max_wss;
    out.suspend_network = s.suspend_network;
    return 0;
}

int copy_init_data(APP_INIT_DATA& out) {
    out = g_state->init_data;
    return 0;
}

// ---- progress, critical sections, checkpoints ---------------------------------------------

int report_progress(double cpu_time, double checkpoint_cpu_time, double fraction_done) {
    return report_progress_ex(cpu_time, checkpoint_cpu_time, fraction_done, 0, 0, 0);
}

int report_progress_ex(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                       int32_t other_pid, double bytes_sent, double bytes_received) {
    RUNTIME_STATE& st = *g_state;
    st.reported_cpu_time = cpu_time;
    st.reported_checkpoint_cpu = checkpoint_cpu_time;
    if (st.standalone || !st.segment.shm) return 0;
    char text[MESSAGE_BUILD_SIZE];
    format_progress_message(text, cpu_time, checkpoint_cpu_time, fraction_done, other_pid,
                            bytes_sent, bytes_received);
    std::lock_guard<std::mutex> guard(st.status_send_lock);
    return try_send(st.segment.shm->status_out, text) ? 0 : ERR_WRITE;
}

void enter_critical_section() {
    ++g_state->critical_depth;
}

void leave_critical_section() {
    RUNTIME_STATE& st = *g_state;
    int depth = --st.critical_depth;
    if (depth < 0) st.critical_depth = 0;
    if (depth > 0) return;
    // Held-back requests end the process whatever act_directly says: the caller's checkpoint
    // is complete now, which is what the client waited for.
    if (st.status.quit_requested) runtime_exit(0);
    if (st.status.abort_requested) runtime_exit(RUNTIME_ABORT_EXIT_STATUS);
    if (st.options.act_directly && st.control_mutex) {
        WaitForSingleObject(st.control_mutex.get(), INFINITE);
        if (st.suspend_pending) {
            st.suspend_pending = false;
            st.status.suspended = 1;
            ReleaseMutex(st.control_mutex.get());
            pause_worker();
        } else {
            ReleaseMutex(st.control_mutex.get());
        }
    }
}

double own_cpu_seconds() {
    double seconds = 0;
    if (process_cpu_seconds(GetCurrentProcess(), seconds) != 0)
        seconds = g_state->cpu_ticks * TICK_SECONDS;
    return seconds;
}

int checkpoint_done() {
    RUNTIME_STATE& st = *g_state;
    double total = st.init_data.wu_cpu_time + own_cpu_seconds();
    st.last_cpu_time = total;
    st.last_checkpoint_cpu = total;
    st.checkpoint_countdown = checkpoint_period_seconds();
    leave_critical_section();
    st.checkpoint_due = false;
    return 0;
}

int should_checkpoint() {
    RUNTIME_STATE& st = *g_state;
    if (!st.checkpoint_due) return 0;
    ++st.critical_depth;
    return 1;
}

// ---- ending -------------------------------------------------------------------------------

void vorna_finish(int status) {
    RUNTIME_STATE& st = *g_state;
    st.fraction_done = 1;
    runtime_log("called vorna_finish\n");
    st.finish_started = true;
    // The timer sends the final status message within this time; see timer_tick.
    runtime_sleep(2);
    st.timer_stopped = true;
    if (st.options.slot_owner && status == 0) {
        FILE* f = std::fopen(FINISH_FILE, "w");
        if (f) std::fclose(f);
    }
    runtime_exit(status);
}

int temporary_exit(int delay, const char* reason) {
    if (int failure = write_temporary_exit_file(delay, reason)) return failure;
    runtime_exit(0);
}

void runtime_exit(int status) {
    RUNTIME_STATE& st = *g_state;
    if (st.options.slot_owner && st.slot_lock.locked) st.slot_lock.unlock(LOCK_FILE);
    if (st.options.kill_tree_on_exit) kill_own_descendants();
    diagnostics_shutdown();
    std::fflush(nullptr);
    if (st.hooks.terminate) st.hooks.terminate(status);
    // TerminateProcess, not exit(): no C library exit handler may run while the timer thread is
    // still ticking, and the exit code must be exactly status.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    Sleep(1000);
    DebugBreak();
    for (;;) Sleep(1000);
}

void resume_and_exit(int status) {
    if (g_state->status.suspended) resume_worker();
    runtime_exit(status);
}
