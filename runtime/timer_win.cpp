// Win32 only. The timer thread: ten ticks a second it reads the client's channels and applies
// them; once a second it counts down to checkpoints, judges whether the client is still there
// and posts what the application has to tell. Also the operations that feed it.
#include <windows.h>

#include <algorithm>
#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/diagnostics.h"
#include "initdata/file_names.h"
#include "runtime/client_watch.h"
#include "runtime/messages.h"
#include "runtime/runtime.h"
#include "runtime/runtime_state.h"
#include "support/errors.h"
#include "support/filesys.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"
#include "support/strings.h"

namespace {

// The once-a-second work runs every TICKS_PER_SECOND-th tick, the client-process check every
// 100th.
const int CLIENT_CHECK_TICKS = 100;

const char TRICKLE_UP_FILE[] = "trickle_up.xml";
const char UPLOAD_REQUEST_PREFIX[] = "vorna_ufr_";
const char UPLOAD_STATUS_PREFIX[] = "vorna_ufs_";

}  // namespace

// ---- pausing the worker -------------------------------------------------------------------

// Pausing with suspend_all_threads stops every thread but the timer and the diagnostics' own;
// the process tree records whom it stopped, so the resumption touches exactly those and needs
// nothing a stopped thread may hold. Called on the worker (a suspension held back by a critical
// section), the walk stops the worker itself last.
int pause_worker() {
    RUNTIME_STATE& st = runtime_state();
    if (!st.options.suspend_all_threads) {
        if (st.worker_thread) SuspendThread(st.worker_thread.get());
        return 0;
    }
    // Made on first use and kept: a list built for the call would be freed once the threads
    // stand still.
    static const std::vector<int32_t>* const own_process =
        new std::vector<int32_t>{static_cast<int32_t>(GetCurrentProcessId())};
    toggle_process_threads(*own_process, st.timer_thread_id, false, true,
                           diagnostics_thread_suspendable);
    return 0;
}

int resume_worker() {
    RUNTIME_STATE& st = runtime_state();
    if (!st.options.suspend_all_threads) {
        if (st.worker_thread) ResumeThread(st.worker_thread.get());
        return 0;
    }
    resume_own_threads();
    return 0;
}

// ---- what the tick does -------------------------------------------------------------------

namespace {

double current_total_cpu() {
    RUNTIME_STATE& st = runtime_state();
    return own_cpu_seconds() + st.initial_cpu_time;
}

// True when stored, or standalone (nothing to send); false when status_out was still full.
bool send_automatic_status() {
    RUNTIME_STATE& st = runtime_state();
    if (st.standalone || !st.segment.shm) return true;
    double fraction = st.fraction_done;
    if (fraction >= 0)
        fraction = map_fraction(fraction, st.init_data.fraction_done_start,
                                st.init_data.fraction_done_end);
    char text[MESSAGE_BUILD_SIZE];
    format_status_message(text, st.last_cpu_time, st.last_checkpoint_cpu, fraction,
                          st.network_wanted != 0, st.bytes_sent, st.bytes_received);
    std::lock_guard<std::mutex> guard(st.status_send_lock);
    return try_send(st.segment.shm->status_out, text);
}

void handle_heartbeat() {
    RUNTIME_STATE& st = runtime_state();
    char text[MESSAGE_SLOT_SIZE];
    if (!try_receive(st.segment.shm->heartbeat_in, text)) return;
    st.status.suspend_network = 0;
    HEARTBEAT_INFO info = read_heartbeat(text);
    if (info.heartbeat) st.heartbeat_deadline = st.ticks + HEARTBEAT_GRACE_TICKS;
    if (info.has_wss) st.status.wss = info.wss;
    if (info.has_max_wss) st.status.max_wss = info.max_wss;
    if (info.has_suspend_network) st.status.suspend_network = info.suspend_network ? 1 : 0;
}

void handle_upload_file_status() {
    RUNTIME_STATE& st = runtime_state();
    char directory[ABSOLUTE_PATH_SIZE];
    absolute_path_of("", directory);
    DIRECTORY_LISTER lister(directory);
    std::string name;
    const size_t prefix_length = sizeof UPLOAD_STATUS_PREFIX - 1;
    std::vector<UPLOAD_STATUS_ENTRY> arrived;
    while (lister.next(name)) {
        if (name.compare(0, prefix_length, UPLOAD_STATUS_PREFIX) != 0) continue;
        FILE* f = open_with_retry(name.c_str(), "r");
        if (!f) {
            runtime_log("handle_file_upload_status: can't open %s\n", name.c_str());
            continue;
        }
        char line[256] = {};
        char* got = std::fgets(line, sizeof line, f);
        std::fclose(f);
        int status = 0;
        if (!got || !read_upload_status(line, status)) {
            runtime_log("handle_upload_file_status: can't parse %s\n", name.c_str());
            continue;
        }
        arrived.push_back({name.substr(prefix_length), status});
    }
    std::lock_guard<std::mutex> guard(st.upload_lock);
    st.upload_statuses.insert(st.upload_statuses.end(), arrived.begin(), arrived.end());
}

void handle_trickle_down() {
    RUNTIME_STATE& st = runtime_state();
    // Listing the directory allocates and the upload list has a lock, either of which a directly
    // suspended worker may hold: the message waits in its slot until the worker runs again.
    if (st.options.act_directly && st.status.suspended) return;
    char text[MESSAGE_SLOT_SIZE];
    if (!try_receive(st.segment.shm->trickle_in, text)) return;
    if (std::strstr(text, "<have_trickle_down/>")) st.trickle_down_pending = true;
    if (std::strstr(text, "<upload_file_status/>")) handle_upload_file_status();
}

// Wakes whoever waits for the client's requests (the job wrapper's driver).
void signal_control_change() {
    RUNTIME_STATE& st = runtime_state();
    if (st.control_event) SetEvent(st.control_event.get());
}

void handle_control() {
    RUNTIME_STATE& st = runtime_state();
    char text[MESSAGE_SLOT_SIZE];
    if (!try_receive(st.segment.shm->control_in, text)) return;
    const unsigned tags = control_tags(text);
    const bool direct = st.options.act_directly != 0;
    WaitForSingleObject(st.control_mutex.get(), INFINITE);

    if (tags & CONTROL_SUSPEND) {
        diagnostics_note("Received suspend message");
        if (!direct) {
            st.status.suspended = 1;
        } else if (st.critical_depth > 0) {
            st.suspend_pending = true;
        } else {
            // Only a worker that is not yet paused is paused: suspend counts add up, and one
            // resume must undo a suspension however often the client repeated it.
            bool was_suspended = st.status.suspended != 0;
            st.status.suspended = 1;
            st.suspend_pending = false;
            if (!was_suspended) pause_worker();
        }
    }
    if (tags & CONTROL_RESUME) {
        diagnostics_note("Received resume message");
        if (direct) {
            if (st.status.suspended)
                resume_worker();
            else
                st.suspend_pending = false;
        }
        st.status.suspended = 0;
    }
    if (st.status.quit_requested || (tags & CONTROL_QUIT)) {
        diagnostics_note("Received quit message");
        st.status.quit_requested = 1;
        if (st.critical_depth == 0 && direct) {
            if (st.status.suspended) resume_worker();
            runtime_exit(0);
        }
    }
    if (st.status.abort_requested || (tags & CONTROL_ABORT)) {
        diagnostics_note("Received abort message");
        st.status.abort_requested = 1;
        if (st.critical_depth == 0 && direct) {
            // The crash report shows where every thread was when the client gave up on the job.
            // A suspended worker may hold a lock the report needs: it runs again first.
            ReleaseMutex(st.control_mutex.get());
            if (st.status.suspended) resume_worker();
            diagnostics_mark_aborted();
            DebugBreak();
            runtime_exit(RUNTIME_ABORT_EXIT_STATUS);
        }
    }
    if (tags & CONTROL_REREAD) st.status.reread_requested = 1;
    if (tags & CONTROL_NETWORK_AVAILABLE) st.network_available = 1;
    ReleaseMutex(st.control_mutex.get());
    if (tags & (CONTROL_SUSPEND | CONTROL_RESUME | CONTROL_QUIT | CONTROL_ABORT | CONTROL_REREAD) ||
        st.status.quit_requested || st.status.abort_requested) {
        signal_control_change();
    }
}

// The reason line when the client is judged gone, else null. The caller logs it: under a direct
// suspension the worker may hold the stream's lock until it is resumed.
const char* client_gone() {
    RUNTIME_STATE& st = runtime_state();
    const int ticks = st.ticks;
    if (st.init_data.client_pid) {
        if (ticks % CLIENT_CHECK_TICKS != 0) return nullptr;
        CLIENT_PROCESS client = client_process_state(static_cast<uint32_t>(st.init_data.client_pid));
        if (client == CLIENT_PROCESS::ALIVE) return nullptr;
        if (client == CLIENT_PROCESS::GONE) return "VORNA client no longer exists - exiting\n";
        // Closed to us, so it exists: its heartbeats tell.
    }
    if (ticks <= st.heartbeat_deadline) return nullptr;
    return "No heartbeat from client for 30 sec - exiting\n";
}

void post_trickle_notices() {
    RUNTIME_STATE& st = runtime_state();
    if (st.standalone || !st.segment.shm) return;
    char text[MESSAGE_BUILD_SIZE] = "";
    if (st.trickle_up_pending) bounded_append(text, "<have_new_trickle_up/>\n", sizeof text);
    if (st.upload_pending) bounded_append(text, "<have_new_upload_file/>\n", sizeof text);
    if (!text[0]) return;
    if (try_send(st.segment.shm->trickle_out, text)) {
        st.trickle_up_pending = false;
        st.upload_pending = false;
    }
}

void post_graphics_notices() {
    RUNTIME_STATE& st = runtime_state();
    if (!st.segment.shm) return;
    MESSAGE_SLOT& slot = st.segment.shm->graphics_out;
    // Never wait here: a directly suspended worker may hold the lock, and the timer must stay
    // free to take the resume. A busy lock only delays the notice by a second.
    std::unique_lock<std::mutex> guard(st.notice_lock, std::try_to_lock);
    if (!guard.owns_lock()) return;
    char text[MESSAGE_BUILD_SIZE];
    if (st.web_graphics_pending && !slot_is_full(slot)) {
        std::snprintf(text, sizeof text, "<web_graphics_url>%s</web_graphics_url>",
                      st.web_graphics_url);
        try_send(slot, text);
        st.web_graphics_pending = false;
    }
    if (st.remote_desktop_pending && !slot_is_full(slot)) {
        std::snprintf(text, sizeof text, "<remote_desktop_addr>%s</remote_desktop_addr>",
                      st.remote_desktop_addr);
        try_send(slot, text);
        st.remote_desktop_pending = false;
    }
}

}  // namespace

void timer_tick() {
    RUNTIME_STATE& st = runtime_state();
    if (st.timer_stopped) return;
    if (st.finish_started) {
        // The client keeps the final figures. An application whose work runs in child
        // processes (the job wrapper) has reported the job's CPU time itself; the process's
        // own time would undercount it, so the final status never says less than the report.
        st.last_cpu_time = std::max(current_total_cpu(), st.reported_cpu_time.load());
        st.last_checkpoint_cpu =
            std::max(st.last_checkpoint_cpu.load(), st.reported_checkpoint_cpu.load());
        // The final report is the one the client keeps; while the application's last progress
        // report still fills the slot, it is offered again next tick until vorna_finish stops
        // the timer, instead of being dropped.
        if (send_automatic_status()) st.timer_stopped = true;
        return;
    }
    const int ticks = ++st.ticks;
    if (!st.status.suspended) ++st.elapsed_ticks;

    if (st.segment.shm) {
        if (st.options.watch_client) handle_heartbeat();
        if (st.options.relay_trickle_down) handle_trickle_down();
        if (st.options.accept_control) handle_control();
    }
    if (ticks % TICKS_PER_SECOND != 0) return;

    if (!st.checkpoint_due) {
        if (--st.checkpoint_countdown <= 0) st.checkpoint_due = true;
    }
    const char* gone = st.critical_depth == 0 && st.options.watch_client ? client_gone() : nullptr;
    if (gone) {
        const bool exiting = st.options.act_directly != 0;
        if (exiting && st.status.suspended) resume_worker();
        runtime_log("%s", gone);
        runtime_log("timer handler: client dead, exiting\n");
        if (exiting) runtime_exit(0);
        st.status.client_lost = 1;
        signal_control_change();
    }
    if (st.options.timer_sends_status && !st.status.suspended) {
        st.last_cpu_time = current_total_cpu();
        send_automatic_status();
    }
    if (st.options.relay_trickle_up) post_trickle_notices();
    if (void (*hook)() = st.tick_hook.load()) hook();
    post_graphics_notices();
}

// ---- the thread ---------------------------------------------------------------------------

namespace {

unsigned __stdcall timer_main(void*) {
    diagnostics_guard_current_thread();
    RUNTIME_STATE& st = runtime_state();
    for (;;) {
        Sleep(100);
        timer_tick();
        if (!st.status.suspended) ++st.cpu_ticks;
    }
    return 0;
}

}  // namespace

int start_timer_thread() {
    RUNTIME_STATE& st = runtime_state();
    HANDLE worker = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &worker, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    st.worker_thread = WIN_HANDLE(worker);
    st.worker_thread_id = GetCurrentThreadId();
    unsigned id = 0;
    errno = 0;
    uintptr_t thread = _beginthreadex(nullptr, 0, timer_main, nullptr, 0, &id);
    if (!thread) {
        int error = errno ? errno : EAGAIN;
        runtime_log("start_timer_thread(): CreateThread() failed, errno %d\n", error);
        return error;
    }
    st.timer_thread = WIN_HANDLE(reinterpret_cast<HANDLE>(thread));
    st.timer_thread_id = id;
    if (!st.options.keep_worker_priority) SetThreadPriority(worker, THREAD_PRIORITY_IDLE);
    return 0;
}

void set_tick_hook(void (*hook)()) {
    runtime_state().tick_hook = hook;
}

// ---- further operations -------------------------------------------------------------------

int set_fraction_done(double fraction) {
    runtime_state().fraction_done = fraction;
    return 0;
}

double get_fraction_done() {
    return runtime_state().fraction_done;
}

double elapsed_time() {
    return runtime_state().elapsed_ticks * TICK_SECONDS;
}

int set_min_checkpoint_period(int seconds) {
    RUNTIME_STATE& st = runtime_state();
    st.min_checkpoint_seconds = seconds;
    if (seconds > st.checkpoint_countdown) st.checkpoint_countdown = seconds;
    return 0;
}

int need_network() {
    RUNTIME_STATE& st = runtime_state();
    st.network_wanted = 1;
    st.network_available = 0;
    return 0;
}

int network_poll() {
    return runtime_state().network_available ? 0 : 1;
}

int network_done() {
    runtime_state().network_wanted = 0;
    return 0;
}

int network_usage(double bytes_sent, double bytes_received) {
    RUNTIME_STATE& st = runtime_state();
    st.bytes_sent = bytes_sent;
    st.bytes_received = bytes_received;
    return 0;
}

namespace {

int set_address(char* field, bool& pending, const char* text) {
    RUNTIME_STATE& st = runtime_state();
    if (st.standalone) return 0;
    std::lock_guard<std::mutex> guard(st.notice_lock);
    bounded_copy(field, text ? text : "", RUNTIME_TEXT_SIZE);
    pending = true;
    return 0;
}

}  // namespace

int set_web_graphics_url(const char* url) {
    RUNTIME_STATE& st = runtime_state();
    return set_address(st.web_graphics_url, st.web_graphics_pending, url);
}

int set_remote_desktop_addr(const char* address) {
    RUNTIME_STATE& st = runtime_state();
    return set_address(st.remote_desktop_addr, st.remote_desktop_pending, address);
}

int send_trickle_up(const char* variety, const char* text) {
    RUNTIME_STATE& st = runtime_state();
    if (!st.options.relay_trickle_up) return ERR_NO_OPTION;
    FILE* f = open_with_retry(TRICKLE_UP_FILE, "wb");
    if (!f) return ERR_FOPEN;
    std::fprintf(f, "<variety>%s</variety>\n", variety ? variety : "");
    const size_t length = text ? std::strlen(text) : 0;
    size_t written = length ? std::fwrite(text, 1, length, f) : 0;
    // A short write or a failed close both mean the client would get a cut message.
    bool whole = written == length;
    if (std::fclose(f) != 0) whole = false;
    if (!whole) return ERR_WRITE;
    st.trickle_up_pending = true;
    return 0;
}

int receive_trickle_down(char* buffer, int length) {
    RUNTIME_STATE& st = runtime_state();
    if (!st.options.relay_trickle_down || !st.trickle_down_pending) return 0;
    char directory[ABSOLUTE_PATH_SIZE];
    absolute_path_of("", directory);
    DIRECTORY_LISTER lister(directory);
    std::string name;
    while (lister.next(name)) {
        if (name.find("trickle_down") == std::string::npos) continue;
        if (length > 0) bounded_copy(buffer, name.c_str(), static_cast<size_t>(length));
        return 1;
    }
    st.trickle_down_pending = false;
    return 0;
}

int request_upload(const char* logical_name) {
    RUNTIME_STATE& st = runtime_state();
    char physical[1024];
    int retval = resolve_filename(logical_name, physical, sizeof physical);
    if (retval) return retval;
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s", UPLOAD_REQUEST_PREFIX, logical_name);
    FILE* f = open_with_retry(path, "w");
    if (!f) return ERR_FOPEN;
    std::fclose(f);
    st.upload_pending = true;
    return 0;
}

int upload_status(const char* logical_name) {
    RUNTIME_STATE& st = runtime_state();
    if (!logical_name) return ERR_NOT_FOUND;
    std::lock_guard<std::mutex> guard(st.upload_lock);
    for (const UPLOAD_STATUS_ENTRY& entry : st.upload_statuses)
        if (entry.logical_name == logical_name) return entry.status;
    return ERR_NOT_FOUND;
}
