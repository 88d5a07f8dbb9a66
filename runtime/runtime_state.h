// Win32 only. The runtime's one process-wide state, for the runtime's own files and its tests.
//
// Fields that both the timer thread and the worker thread touch are atomics: each is a single
// flag or counter written whole, and nothing more than that ordering is needed between them
// (control_mutex covers the one decision that spans several fields).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "initdata/app_init_data.h"
#include "runtime/runtime.h"
#include "runtime/segment.h"
#include "support/filesys.h"
#include "support/win_handle.h"

// The status fields, one atomic each; get_runtime_status copies them into a RUNTIME_STATUS.
struct RUNTIME_STATUS_FIELDS {
    std::atomic<int32_t> client_lost{0};
    std::atomic<int32_t> suspended{0};
    std::atomic<int32_t> quit_requested{0};
    std::atomic<int32_t> reread_requested{0};
    std::atomic<int32_t> abort_requested{0};
    std::atomic<double> wss{0};
    std::atomic<double> max_wss{0};
    std::atomic<int32_t> suspend_network{0};
};

struct UPLOAD_STATUS_ENTRY {
    std::string logical_name;
    int status;
};

// Seams for tests that drive the runtime in process. Null means the real thing.
struct RUNTIME_HOOKS {
    // Ends the process; a test's hook records the status and throws so that nothing after the
    // exit runs. Must not return.
    void (*terminate)(int status) = nullptr;
    // The runtime's own waits (35 s lock wait, 2 s finish); tests skip them.
    void (*sleep)(double seconds) = nullptr;
    // Whether runtime_init starts the timer thread; tests call timer_tick themselves.
    bool start_timer = true;
};

constexpr int RUNTIME_TEXT_SIZE = 256;

struct RUNTIME_STATE {
    RUNTIME_OPTIONS options{};
    RUNTIME_STATUS_FIELDS status;
    APP_INIT_DATA init_data;
    bool standalone = false;

    SHARED_SEGMENT segment;  // segment.shm is null while unattached
    MAPPING_HANDLE mapping = nullptr;
    EXCLUSIVE_LOCK slot_lock;

    std::atomic<bool> finish_started{false};
    std::atomic<bool> timer_stopped{false};
    std::atomic<int32_t> critical_depth{0};
    std::atomic<bool> suspend_pending{false};
    std::atomic<int32_t> ticks{0};
    std::atomic<int32_t> elapsed_ticks{0};
    std::atomic<int32_t> cpu_ticks{0};
    std::atomic<int32_t> heartbeat_deadline{0};
    std::atomic<int32_t> checkpoint_countdown{0};
    std::atomic<bool> checkpoint_due{false};
    std::atomic<int32_t> min_checkpoint_seconds{0};
    double initial_cpu_time = 0;
    std::atomic<double> last_cpu_time{0};
    std::atomic<double> last_checkpoint_cpu{0};
    // The CPU times the application last reported itself; the final status never says less.
    std::atomic<double> reported_cpu_time{0};
    std::atomic<double> reported_checkpoint_cpu{0};
    std::atomic<double> fraction_done{0};
    std::atomic<int32_t> network_available{1};
    std::atomic<int32_t> network_wanted{0};
    std::atomic<double> bytes_sent{0};
    std::atomic<double> bytes_received{0};

    WIN_HANDLE worker_thread;  // duplicated handle of the thread that called runtime_init
    WIN_HANDLE timer_thread;
    uint32_t worker_thread_id = 0;
    std::atomic<uint32_t> timer_thread_id{0};
    WIN_HANDLE control_mutex;  // unnamed
    // Set by the timer whenever it changes what the client asked for; see runtime_control_event.
    WIN_HANDLE control_event;
    std::atomic<void (*)()> tick_hook{nullptr};

    // status_out has two writers in this process (progress reports on the application thread,
    // the timer's own status); without this both could find the slot empty and mix their texts.
    std::mutex status_send_lock;

    // Notices for the client, posted by the timer once a second.
    std::atomic<bool> trickle_up_pending{false};
    std::atomic<bool> upload_pending{false};
    std::atomic<bool> trickle_down_pending{true};
    // The address texts are written by the application thread and read by the timer.
    std::mutex notice_lock;
    char web_graphics_url[RUNTIME_TEXT_SIZE] = {};
    bool web_graphics_pending = false;
    char remote_desktop_addr[RUNTIME_TEXT_SIZE] = {};
    bool remote_desktop_pending = false;
    // Appended by the timer, searched by the application thread.
    std::mutex upload_lock;
    std::vector<UPLOAD_STATUS_ENTRY> upload_statuses;

    RUNTIME_HOOKS hooks;

    RUNTIME_STATE();
    ~RUNTIME_STATE();
    RUNTIME_STATE(const RUNTIME_STATE&) = delete;
    RUNTIME_STATE& operator=(const RUNTIME_STATE&) = delete;
};

RUNTIME_STATE& runtime_state();
// A fresh, uninitialised runtime: closes the handles the old state held (the mapping, the lock
// file, the mutex) and starts over. Only for tests; the timer thread must not be running.
void reset_runtime_state();

// The timer's clock: a tick is 100 ms, and 300 ticks without a heartbeat mean the client is
// gone.
constexpr int TICKS_PER_SECOND = 10;
constexpr double TICK_SECONDS = 0.1;
constexpr int HEARTBEAT_GRACE_TICKS = 300;

// Internal steps, shared between the runtime's files.
int load_init_data();
// This process's CPU seconds; counted from the unsuspended ticks when the system cannot say.
double own_cpu_seconds();
void runtime_sleep(double seconds);
// Writes vorna_temporary_exit: 0; ERR_FOPEN when it cannot be created, ERR_WRITE (and no file)
// when the text did not reach it whole.
int write_temporary_exit_file(int delay, const char* reason);
// The marker's text into f, which it closes; false when a write or the close failed.
bool write_temporary_exit_text(FILE* f, int delay, const char* reason);
// "%s <message>" with the log prefix, to standard error.
void runtime_log(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
