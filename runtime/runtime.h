// The application side of the link to the client: start-up, the status the client's requests
// set, progress reports, critical sections, checkpoints and the ways the process ends.
//
// One process-wide runtime (see runtime_state.h). runtime_init brings it up once; from then on
// a timer thread exchanges messages with the client ten times a second and the caller reads
// what the client wants through get_runtime_status.
#pragma once

#include <cstdint>

struct APP_INIT_DATA;

// Ten on/off switches, in this order (nonzero = on). runtime_init copies the record whole.
struct RUNTIME_OPTIONS {
    int32_t keep_worker_priority;  // else the calling thread drops to idle priority
    int32_t slot_owner;            // take vorna_lockfile; write vorna_finish_called on success
    int32_t watch_client;          // read heartbeats and judge whether the client is alive
    int32_t relay_trickle_up;      // post trickle-up and upload notices once a second
    int32_t relay_trickle_down;    // read the trickle_in channel
    int32_t accept_control;        // read and apply control messages
    int32_t timer_sends_status;    // the timer reports the process's own CPU time once a second
    int32_t act_directly;          // control messages and a lost client act on the process itself
    int32_t suspend_all_threads;   // a direct suspension stops every thread but the timer
    int32_t kill_tree_on_exit;     // runtime_exit kills every descendant first
};
static_assert(sizeof(RUNTIME_OPTIONS) == 40, "ten 32-bit options");

// What the client asked for, as the timer thread last saw it.
struct RUNTIME_STATUS {
    int32_t client_lost;  // judged gone (only without act_directly)
    int32_t suspended;
    int32_t quit_requested;
    int32_t reread_requested;  // never cleared by the runtime
    int32_t abort_requested;
    double wss;      // working-set size the client measured
    double max_wss;  // working-set size limit
    int32_t suspend_network;
};

// Exit status of a process ended by the client's abort request.
constexpr int RUNTIME_ABORT_EXIT_STATUS = 194;
// Seconds a second instance waits for a busy slot lock before it exits temporarily.
constexpr int SLOT_LOCK_WAIT_SECONDS = 35;
// Restart delay the busy-lock exit asks the client for.
constexpr int SLOT_LOCK_RETRY_DELAY = 600;

// ---- Start-up -----------------------------------------------------------------------------
// 0; the diagnostics set-up's error (nothing else done then); the C library error number when
// the timer thread cannot be created. Loss of init data or segment means standalone, not failure.
int runtime_init(const RUNTIME_OPTIONS& options);
// Sets up diagnostics when not yet done, then runtime_init with default_options.
int runtime_init_defaults();
// runtime_init with default_options plus suspend_all_threads.
int runtime_init_multithreaded();
// The defaults: slot_owner, watch_client, relay_trickle_up, relay_trickle_down, accept_control,
// timer_sends_status and act_directly on; the other three off.
void default_options(RUNTIME_OPTIONS& options);

// "%H:%M:%S (pid):" into buffer, NUL-terminated within size; returns buffer.
char* log_prefix(char* buffer, int size);
// Copies the status record. Returns 0.
int get_runtime_status(RUNTIME_STATUS& out);
// Copies the runtime's init data whole. Returns 0.
int copy_init_data(APP_INIT_DATA& out);
// True when the runtime runs without a client link (no init data or no segment).
bool runtime_is_standalone();
// An event (a HANDLE) the timer sets whenever a control message or the liveness judgement
// changes the status: suspend, resume, quit, abort, reread, a lost client. The caller waits on
// it instead of polling the status; it resets as that wait returns, and the caller then reads the
// status, so a change made meanwhile sets it again and none is missed. Null before runtime_init.
void* runtime_control_event();

// ---- Progress, checkpoints, critical sections ---------------------------------------------
// Sends a status message on status_out. 0 when sent or standalone; ERR_WRITE when the client has
// not yet taken the previous one (this one is dropped).
int report_progress(double cpu_time, double checkpoint_cpu_time, double fraction_done);
// As report_progress, plus <other_pid>, <bytes_sent> and <bytes_received> when nonzero.
int report_progress_ex(double cpu_time, double checkpoint_cpu_time, double fraction_done,
                       int32_t other_pid, double bytes_sent, double bytes_received);

// While the depth is above 0 the client is not judged lost, and a quit, abort or direct
// suspension is held back until the depth returns to 0.
void enter_critical_section();
// May not return: a quit (status 0) or abort (194) that arrived meanwhile ends the process here.
void leave_critical_section();
// Records a completed checkpoint (CPU time, countdown) and leaves the critical section; 0, or
// does not return (see leave_critical_section).
int checkpoint_done();
// 1, with a critical section entered, when a checkpoint is due; else 0.
int should_checkpoint();
// The checkpoint period in whole seconds: init data checkpoint_period truncated, raised to the
// minimum set by set_min_checkpoint_period, 300 when that leaves 0.
int checkpoint_period_seconds();

// ---- Ending the process -------------------------------------------------------------------
// Final status message (sent by the timer), vorna_finish_called when status is 0 and the slot is
// owned, lock released, exit with status.
[[noreturn]] void vorna_finish(int status);
// Writes vorna_temporary_exit (delay, and reason when given) and exits with 0; returns ERR_FOPEN
// when the marker cannot be created and ERR_WRITE when its text did not reach it whole (the
// marker is then removed); the process runs on after either.
int temporary_exit(int delay, const char* reason);
// Releases the slot lock, kills descendants with kill_tree_on_exit, shuts down the diagnostics,
// flushes the C streams and terminates the process with status; no exit handlers run.
[[noreturn]] void runtime_exit(int status);
// Resumes a directly suspended worker, then runtime_exit.
[[noreturn]] void resume_and_exit(int status);

// ---- Timer thread -------------------------------------------------------------------------
// Called by runtime_init. 0, or the C library error number when the thread cannot be created.
int start_timer_thread();
// One 100 ms step of the timer (exposed so tests can drive the timer without its thread).
void timer_tick();
// Suspends the worker thread, or with suspend_all_threads every thread of the process but the
// timer's. Returns 0. Pairs with resume_worker.
int pause_worker();
int resume_worker();
// The timer calls hook once a second (null: none).
void set_tick_hook(void (*hook)());

// ---- Further operations for applications --------------------------------------------------
// Fraction done for the timer's own status messages, mapped into the init data's
// [fraction_done_start, fraction_done_end]. Both return 0 / the value.
int set_fraction_done(double fraction);
double get_fraction_done();
// Seconds the timer ran while not suspended.
double elapsed_time();
// Lower bound for the checkpoint period; a larger value also lengthens the running countdown.
int set_min_checkpoint_period(int seconds);
// Network: need_network announces the wish in status messages until the client reports the
// network available; network_poll is 0 when it is, else 1.
int need_network();
int network_poll();
int network_done();
// Byte counts reported in the timer's status messages.
int network_usage(double bytes_sent, double bytes_received);
// Addresses announced once on graphics_out (bounded to 255 characters); nothing when standalone.
int set_web_graphics_url(const char* url);
int set_remote_desktop_addr(const char* address);
// Writes trickle_up.xml and tells the client at the next second. ERR_NO_OPTION without
// relay_trickle_up, ERR_FOPEN when the file cannot be created, ERR_WRITE when it was not written
// whole.
int send_trickle_up(const char* variety, const char* text);
// 1 and the name of a trickle-down file in the slot (bounded by length) after the client
// announced one; 0 otherwise (also without relay_trickle_down).
int receive_trickle_down(char* buffer, int length);
// Writes "vorna_ufr_" + logical_name for the client; resolve_filename's error, ERR_FOPEN when the
// file cannot be created, else 0.
int request_upload(const char* logical_name);
// The status the client reported for an upload request; ERR_NOT_FOUND when none arrived yet.
int upload_status(const char* logical_name);
