// The client's side of a slot, as a library: prepares the slot (init_data.xml, the shared
// segment), starts the application there, keeps the link alive (heartbeats, scheduled control
// requests), takes every message the application sends, and reports how it ended (exit code,
// marker files). vorna_slot is a console front end on it; the end-to-end tests drive
// applications through it directly. Win32 only.
//
// A typical test:
//
//     SLOT_OPTIONS o;
//     o.slot_dir = dir;  o.program = app;  o.args = {"progress:0.5", "finish:0"};
//     SLOT_CLIENT slot;
//     ASSERT_EQ(slot.start(o), SLOT_OK) << slot.error();
//     slot.wait_until([&] { return slot.last_status().has_fraction_done; }, 30);
//     slot.send_control("<quit/>");
//     ASSERT_TRUE(slot.wait_exit(30));
//     EXPECT_EQ(slot.exit_code(), 0u);
//
// Nothing runs in the background: the client works only inside `poll` and the waits that call
// it, once every 100 ms, so a caller sees every message in the order it arrived without locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/slot/slot_config.h"
#include "tools/slot/slot_messages.h"

// Results of SLOT_CLIENT::start (also the exit statuses vorna_slot uses for its own failures).
enum SLOT_RESULT {
    SLOT_OK = 0,
    SLOT_BAD_USAGE = 2,         // the options make no sense (no program, ...)
    SLOT_INIT_DATA_FAILED = 3,  // the slot directory or init_data.xml could not be prepared
    SLOT_SEGMENT_FAILED = 4,    // the shared segment could not be created
    SLOT_START_FAILED = 5,      // the application could not be started
};

// How often the client takes the application's messages (the runtime's own tick).
constexpr double POLL_PERIOD = 0.1;

// vorna_slot's exit status when it had to end the application at its time limit.
constexpr int SLOT_TIMEOUT_STATUS = 124;

class SLOT_CLIENT {
public:
    SLOT_CLIENT();
    // Terminates the application and its descendants if they still run, then releases the
    // segment and the handles.
    ~SLOT_CLIENT();
    SLOT_CLIENT(const SLOT_CLIENT&) = delete;
    SLOT_CLIENT& operator=(const SLOT_CLIENT&) = delete;

    // Prepares the slot, creates the segment and starts the application with the slot as its
    // current directory. On failure returns the reason (see SLOT_RESULT) with `error()` set to
    // one line; nothing is left running. Call once per object.
    int start(const SLOT_OPTIONS& options);
    const std::string& error() const { return error_; }

    // One round of client work: take every message from `status_out`, `trickle_out` and
    // `graphics_out`; send the heartbeat when due, the scheduled requests that are due and the
    // queued ones while `control_in` is free; end the application at its time limit; notice
    // its exit (then take the last messages once more). Returns false once the application
    // has exited. Does not sleep.
    bool poll();

    // Poll every 100 ms (on a fixed grid from the call) until `done` returns true (checked after each poll), the application
    // exits, or `seconds` pass. Returns the last answer of `done`.
    bool wait_until(const std::function<bool()>& done, double seconds);
    // Poll until the application exits or `seconds` pass; true when it exited.
    bool wait_exit(double seconds);
    // Poll for `seconds` (or until the application exits).
    void run_for(double seconds);

    // Queues a text for `control_in`; it is sent in the first poll that finds the channel
    // empty, in the order queued. The send time is recorded as a message.
    void send_control(const std::string& text);
    // Sends on `heartbeat_in` at once if the channel is empty; false when it was full.
    bool send_heartbeat(const std::string& text = "<heartbeat/>");
    // Sends any text on `trickle_in` at once if the channel is empty.
    bool send_trickle_down(const std::string& text);
    // Fills `trickle_in`, the segment's last slot, with `fill` to its very end and no
    // terminator, as a careless client might; false when the channel is full. For tests.
    bool send_unterminated_trickle_down(char fill);
    // Changes the heartbeat period (0 or less: stop sending).
    void set_heartbeat_period(double seconds);

    bool running() const;
    // Seconds since the application was started.
    double elapsed() const;
    // The application's exit code (valid once `running()` is false), as the operating system
    // gives it: a negative status -108 reads as 0xFFFFFF94.
    uint32_t exit_code() const { return exit_code_; }
    // Whether the time limit ended the application, and whether it had to be terminated for it
    // (it still ran when the quit's grace was over).
    bool timed_out() const { return timed_out_; }
    bool killed() const { return killed_; }
    // The application's process id and its CPU seconds so far (kernel plus user). Read from the
    // system at every poll; after the exit, the last figure read while it ran.
    uint32_t pid() const { return pid_; }
    double app_cpu_seconds() const;
    // The same for the application and all its descendants at the last poll (children that
    // ended before it no longer count).
    double tree_cpu_seconds() const;
    // Ends the application and its descendants at once (exit code `code`).
    void terminate(uint32_t code = 1);
    // Ends the application alone at once, as a power loss or a killed client leaves it: its
    // descendants are not touched (what becomes of them is the application's affair).
    void kill_application(uint32_t code = 1);
    // When the application's process was created, in the process table's units (100 ns since
    // 1601); 0 before the start.
    uint64_t creation_time() const;

    // Every message in and out so far, in order (heartbeats included).
    const std::vector<SLOT_MESSAGE>& messages() const { return messages_; }
    // The messages the application sent on one channel.
    std::vector<SLOT_MESSAGE> messages_on(SLOT_CHANNEL channel) const;
    // The values of the latest status message (all unset before the first).
    const STATUS_VALUES& last_status() const { return last_status_; }
    int status_count() const { return status_count_; }
    // Called for every message as it is recorded, and for the application's start ("start",
    // detail: its process id) and exit ("exit", detail: its exit code in decimal; "timeout"
    // first when the time limit was reached, detail: the limit; "kill" when the application
    // still ran when the quit's grace ended, detail: the grace, just before it is terminated). vorna_slot draws its display and writes its
    // `--events` file from these.
    std::function<void(const SLOT_MESSAGE& message)> on_message;
    std::function<void(double time, const char* event, const std::string& detail)> on_event;

    // Files in the slot, after the exit.
    SLOT_MARKERS markers() const;
    // Absolute path of the slot directory and of a file in it.
    const std::string& slot_dir() const { return slot_dir_; }
    std::string slot_path(const std::string& name) const;
    // The name the segment was created under ("shm_" + `comm_obj_name`, without namespace).
    const std::string& comm_obj_name() const { return comm_obj_name_; }

private:
    void record(SLOT_CHANNEL channel, const std::string& text);
    void take_messages();
    void send_due();
    void check_exit();
    int prepare_init_data(const SLOT_OPTIONS& options);
    int create_slot_segment(const SLOT_OPTIONS& options);
    int start_process(const SLOT_OPTIONS& options);
    bool try_put(SLOT_CHANNEL channel, const std::string& text);
    void sample_cpu();

    std::string error_;
    std::string slot_dir_;
    std::string comm_obj_name_;
    void* mapping_ = nullptr;
    char* segment_ = nullptr;
    void* process_ = nullptr;
    void* thread_ = nullptr;
    uint32_t pid_ = 0;
    bool started_ = false;
    bool exited_ = false;
    uint32_t exit_code_ = 0;
    bool timed_out_ = false;
    double timeout_ = 0;
    double quit_grace_ = 5;
    double quit_sent_at_ = -1;
    bool killed_ = false;
    double heartbeat_period_ = 1;
    double next_heartbeat_ = 0;
    std::vector<SLOT_REQUEST> schedule_;
    size_t next_request_ = 0;
    std::vector<std::string> control_queue_;
    int64_t start_ticks_ = 0;
    std::vector<SLOT_MESSAGE> messages_;
    STATUS_VALUES last_status_;
    int status_count_ = 0;
    double cpu_own_ = 0;
    double cpu_tree_ = 0;
};
