// Win32 code only: vorna_slot, the console front end of the slot client.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "initdata/app_init_data.h"
#include "runner/usage.h"
#include "tools/slot/slot_cli.h"
#include "tools/slot/slot_client.h"
#include "tools/slot/slot_console.h"
#include "tools/slot/slot_interrupt.h"
#include "tools/slot/slot_template.h"
#include "vorna_version.h"

namespace {

constexpr int MAX_BAR_WIDTH = 30;
constexpr int MIN_BAR_WIDTH = 8;

int print_init_data(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "vorna_slot: cannot open %s\n", path.c_str());
        return SLOT_INIT_DATA_FAILED;
    }
    APP_INIT_DATA record;
    record.clear();
    int r = parse_init_data_file(f, record);
    std::fclose(f);
    if (r != 0) {
        std::fprintf(stderr, "vorna_slot: cannot parse %s (error %d)\n", path.c_str(), r);
        return SLOT_INIT_DATA_FAILED;
    }
    // The account key and proxy passwords are credentials: what is shown on a terminal or
    // pasted into a bug report never carries them.
    for (char* secret : {record.authenticator, record.proxy_info.http_user_passwd,
                         record.proxy_info.socks5_user_passwd}) {
        if (secret[0]) std::snprintf(secret, 256, "%s", "(hidden)");
    }
    write_init_data(stdout, record);
    std::fflush(stdout);
    return 0;
}

// The live display: on a console one line redrawn in place below the message lines; otherwise
// plain lines only, so a log file or pipe reads cleanly: a status line when the status has
// changed, at most one a second.
struct DISPLAY {
    HANDLE out = INVALID_HANDLE_VALUE;
    bool console = false;
    bool quiet = false;
    size_t drawn = 0;  // characters of the progress line now on screen
    PROGRESS_VIEW view;
    std::string shown_status;          // the text of the last status line printed
    double shown_at = -1e9;            // when it was printed
    std::optional<SLOT_MESSAGE> held;  // a change not printed yet, for the rate

    void show_held(double now, bool at_end) {
        if (!held || (!at_end && now - shown_at < 1.0)) return;
        shown_status = held->text;
        shown_at = now;
        print(message_line(*held));
        held.reset();
    }

    void clear_line() {
        if (!console || drawn == 0) return;
        std::string blank = "\r" + std::string(drawn, ' ') + "\r";
        std::fputs(blank.c_str(), stdout);
        drawn = 0;
    }
    void print(const std::string& line) {
        if (quiet) return;
        clear_line();
        std::fputs((line + "\n").c_str(), stdout);
        redraw();
    }
    void open(bool be_quiet) {
        out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        // A character device that answers as a console, nothing else: redrawing a line in place
        // fills a file or pipe with carriage returns.
        console = out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR &&
                  GetConsoleMode(out, &mode);
        quiet = be_quiet;
    }
    void message(const SLOT_MESSAGE& m) {
        if (m.channel == SLOT_CHANNEL::control_in) {
            if (m.text.find("<suspend/>") != std::string::npos) view.suspended = true;
            if (m.text.find("<resume/>") != std::string::npos) view.suspended = false;
        }
        if (m.channel == SLOT_CHANNEL::status_out) {
            view.has_status = true;
            merge_status_values(view.status, parse_status_values(m.text));
            // On a console the progress line shows status messages; elsewhere each change is a
            // line.
            if (console) {
                view.elapsed = m.time;
                redraw();
            } else if (m.text != shown_status) {
                held = m;
                show_held(m.time, false);
            } else {
                held.reset();
            }
            return;
        }
        if (m.channel == SLOT_CHANNEL::heartbeat_in) return;
        print(message_line(m));
    }
    void lifecycle(const SLOT_CLIENT& slot, double t, const std::string& event,
                   const std::string& detail) {
        char buf[96];
        if (event == "start") {
            print("slot " + slot.slot_dir() + ", segment shm_" + slot.comm_obj_name());
            std::snprintf(buf, sizeof buf, "%8.1f s  started, process id %s", t, detail.c_str());
            print(buf);
        } else if (event == "timeout") {
            std::snprintf(buf, sizeof buf, "%8.1f s  time limit reached: sending quit", t);
            print(buf);
        } else if (event == "kill") {
            std::snprintf(buf, sizeof buf,
                          "%8.1f s  still running %s s after the quit: terminating it and its "
                          "processes",
                          t, detail.c_str());
            print(buf);
        }
    }
    // The last state of the progress line, left on its own line above the report.
    void finish(const SLOT_CLIENT& slot) {
        show_held(slot.elapsed(), true);
        view.exited = true;
        view.elapsed = slot.elapsed();
        redraw();
        if (console && !quiet && drawn) {
            std::fputs("\n", stdout);
            drawn = 0;
        }
    }
    void redraw() {
        if (!console || quiet) return;
        // A line as wide as the window would wrap and break the redraw in place: the bar
        // gives way first, then the end of the line.
        int bar = MAX_BAR_WIDTH;
        size_t width = 0;
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (GetConsoleScreenBufferInfo(out, &info))
            width = static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
        if (width > 1) {
            // Measured on a typical full line, so the bar keeps one width while figures change.
            PROGRESS_VIEW typical;
            typical.has_status = true;
            typical.status = parse_status_values("<fraction_done>1</fraction_done><current_cpu_time>"
                                                 "3600</current_cpu_time><checkpoint_cpu_time>3600"
                                                 "</checkpoint_cpu_time>");
            typical.elapsed = 3600;
            typical.suspended = true;
            int room = static_cast<int>(width) - 1 - static_cast<int>(progress_line(typical, 0).size());
            bar = room < MIN_BAR_WIDTH ? MIN_BAR_WIDTH : room < MAX_BAR_WIDTH ? room
                                                                              : MAX_BAR_WIDTH;
        }
        std::string line = progress_line(view, bar);
        if (width > 1 && line.size() >= width) line.resize(width - 1);
        std::string padded = "\r" + line;
        if (line.size() < drawn) padded += std::string(drawn - line.size(), ' ');
        std::fputs(padded.c_str(), stdout);
        std::fflush(stdout);
        drawn = line.size();
    }
};

// The console input mode found at the start, put back however vorna_slot ends: the console
// outlives us and the shell after us expects its line editing and echo.
HANDLE saved_input = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0;

void restore_input_mode() {
    if (saved_input != INVALID_HANDLE_VALUE) SetConsoleMode(saved_input, saved_input_mode);
}

BOOL WINAPI on_console_control(DWORD) {
    restore_input_mode();
    // The shell's prompt goes below the progress line, not over it.
    std::fputs("\n", stdout);
    std::fflush(stdout);
    return FALSE;  // the default handling (ending the process) goes on
}

// Single keys from a console standard input; nothing when it is a file or pipe.
struct KEYS {
    HANDLE in = INVALID_HANDLE_VALUE;
    bool console = false;

    void open() {
        in = GetStdHandle(STD_INPUT_HANDLE);
        DWORD mode = 0;
        console = in != INVALID_HANDLE_VALUE && in != nullptr && GetConsoleMode(in, &mode);
        if (!console) return;
        // Line input would hold a key back until Enter on a terminal-backed console (Wine's
        // among them), and echo would print it into the progress line; Ctrl+C stays a signal.
        saved_input = in;
        saved_input_mode = mode;
        SetConsoleCtrlHandler(on_console_control, TRUE);
        SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    }
    // Waits up to `seconds` for input and returns the request text of a key pressed, or empty.
    // A terminal-backed console (Wine's) reads the terminal only while someone waits on the
    // input handle, so the wait is what makes keys arrive at all.
    std::string wait(double seconds) {
        DWORD ms = static_cast<DWORD>(seconds * 1000 + 0.5);
        if (!console) {
            Sleep(ms);
            return "";
        }
        if (WaitForSingleObject(in, ms) != WAIT_OBJECT_0) return "";
        return take();
    }
    // The request text for a key already pressed, or empty; other input events are dropped.
    std::string take() {
        if (!console) return "";
        DWORD waiting = 0;
        while (GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0) {
            INPUT_RECORD rec;
            DWORD n = 0;
            if (!ReadConsoleInputA(in, &rec, 1, &n) || n == 0) break;
            if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) continue;
            switch (rec.Event.KeyEvent.uChar.AsciiChar) {
            case 's':
            case 'S': return "<suspend/>";
            case 'r':
            case 'R': return "<resume/>";
            case 'q':
            case 'Q': return "<quit/>";
            case 'a':
            case 'A': return "<abort/>";
            default: break;
            }
        }
        return "";
    }
};

// The `--events` file: a JSON line for every message and every turn of the application's life.
struct EVENTS {
    FILE* file = nullptr;

    bool open(const std::string& path) {
        if (path.empty()) return true;
        file = std::fopen(path.c_str(), "wb");
        if (file) return true;
        std::fprintf(stderr, "vorna_slot: cannot write the events file %s\n", path.c_str());
        return false;
    }
    void write(const std::string& line) {
        if (!file) return;
        std::fprintf(file, "%s\n", line.c_str());
        std::fflush(file);
    }
    void lifecycle(const SLOT_CLIENT& slot, double t, const std::string& event,
                   const std::string& detail) {
        std::string fields;
        if (event == "start") {
            fields = ",\"pid\":" + detail;
        } else if (event == "exit") {
            char cpu[64];
            std::snprintf(cpu, sizeof cpu, ",\"cpu_seconds\":%.6f", slot.app_cpu_seconds());
            fields = ",\"exit_code\":" + detail + cpu;
        } else if (event == "timeout") {
            fields = ",\"limit\":" + detail;
        } else if (event == "kill") {
            fields = ",\"grace\":" + detail;
        }
        write(json_lifecycle_line(t, event.c_str(), fields));
    }
    void close(const SLOT_CLIENT& slot, const SLOT_MARKERS& markers) {
        if (!file) return;
        std::string fields =
            std::string(",\"finish_called\":") + (markers.finish_called ? "true" : "false") +
            ",\"temporary_exit\":" +
            (markers.temporary_exit ? json_string(markers.temporary_exit_text) : "null") +
            ",\"lockfile_left\":" + (markers.lockfile_left ? "true" : "false");
        write(json_lifecycle_line(slot.elapsed(), "markers", fields));
        std::fclose(file);
        file = nullptr;
    }
};

// Polls on the application's clock, so the polls stay 100 ms apart whatever one costs; a key
// pressed meanwhile is sent at once.
void poll_until_exit(SLOT_CLIENT& slot, DISPLAY& display, KEYS& keys) {
    double tick = 0;
    while (slot.poll()) {
        display.view.elapsed = slot.elapsed();
        display.redraw();
        display.show_held(slot.elapsed(), false);
        tick = next_periodic_due(tick, POLL_PERIOD, slot.elapsed());
        for (double now = slot.elapsed(); now < tick; now = slot.elapsed()) {
            std::string request = keys.wait(tick - now);
            if (!request.empty()) slot.send_control(request);
        }
    }
}

// One run of PROGRAM in the slot, shown live; the exit status is PROGRAM's.
int run_slot(const SLOT_CLI& cli) {
    EVENTS events;
    if (!events.open(cli.events_file)) return SLOT_INIT_DATA_FAILED;
    DISPLAY display;
    display.open(cli.quiet);
    KEYS keys;
    keys.open();

    SLOT_CLIENT slot;
    slot.on_message = [&](const SLOT_MESSAGE& m) {
        events.write(json_event_line(m));
        display.message(m);
    };
    slot.on_event = [&](double t, const char* event, const std::string& detail) {
        events.lifecycle(slot, t, event, detail);
        display.lifecycle(slot, t, event, detail);
    };
    int r = slot.start(cli.options);
    if (r != SLOT_OK) {
        restore_input_mode();
        std::fprintf(stderr, "vorna_slot: %s\n", slot.error().c_str());
        return r;
    }
    poll_until_exit(slot, display, keys);
    restore_input_mode();
    display.finish(slot);

    FINAL_STATE state;
    state.exit_code = slot.exit_code();
    state.program = std::filesystem::u8path(cli.options.program).filename().u8string();
    state.cpu_seconds = slot.app_cpu_seconds();
    state.has_reported_cpu = slot.last_status().has_current_cpu_time;
    state.reported_cpu = slot.last_status().current_cpu_time;
    state.timed_out = slot.timed_out();
    state.ended_by_force = slot.killed();
    state.timeout = cli.options.timeout;
    state.markers = slot.markers();
    // The wrapper's own figures, as its log has them: the same line the project gets back.
    std::string log;
    if (read_whole_file(slot.slot_path("stderr.txt"), log)) {
        state.job_usage = find_job_usage(log, static_cast<int32_t>(slot.pid()));
    }
    const SLOT_MARKERS& markers = state.markers;
    std::fputs(final_report(state).c_str(), stdout);
    std::fflush(stdout);
    events.close(slot, markers);
    return slot.timed_out() ? SLOT_TIMEOUT_STATUS : static_cast<int>(slot.exit_code());
}

}  // namespace

int main(int argc, char** argv) {
    SLOT_CLI cli;
    std::string error;
    if (parse_slot_command_line({argv + 1, argv + argc}, cli, error) != 0) {
        std::fprintf(stderr, "vorna_slot: %s\n\n%s", error.c_str(), slot_usage_text());
        return SLOT_BAD_USAGE;
    }
    if (cli.help) {
        std::fputs(slot_usage_text(), stdout);
        return 0;
    }
    if (cli.version) {
        std::printf("vorna_slot %s\n", VORNA_VERSION);
        return 0;
    }
    if (!cli.print_init_data.empty()) return print_init_data(cli.print_init_data);
    if (cli.check) return check_job(cli.check_options, stdout);
    if (cli.interrupt.trials > 0) return run_interrupt_trials(cli);
    return run_slot(cli);
}
