// Win32 code only: an application on the client runtime whose behaviour its command line
// scripts, so that every path of the runtime can be reached from a test.
//
//   runtime_app [--init wrapper|defaults|multithreaded|none] [--opt NAME=0|1]... ACTION...
//
// --init picks the runtime start-up (default: wrapper, the job runner's own options); --opt
// changes one option of that record (then runtime_init is called with it); "none" starts no
// runtime at all (a plain program, for comparisons). Actions run in order; see usage() below.
// What the script observes goes to runtime_app.log in the current directory, one line each.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "initdata/app_init_data.h"
#include "runtime/runtime.h"
#include "support/proc_time.h"

namespace {

// Turns the command line into a script: main sorts the arguments into start-up choices and
// actions, opens the log, fills in the options, starts the runtime and hands the actions to
// run_action in order. run_action splits an action at its colons and calls the runtime, a load
// loop or a logging helper; the first action it rejects ends the script with status 2. The log
// handle is shared by all of this and must be open before anything can be recorded. Loops started
// on extra threads run beside the script and last no longer than the process.
const char* usage() {
    return "usage: runtime_app [--init wrapper|defaults|multithreaded|none] [--opt NAME=0|1]... "
           "ACTION...\n"
           "actions:\n"
           "  progress:F  progress-ex:F:PID:SENT:RECEIVED   report progress (fraction F)\n"
           "  fraction:F                set the fraction for the timer's own status messages\n"
           "  enter  leave  checkpoint-done  should-checkpoint\n"
           "  critical:S                enter, hold S seconds, checkpoint-done\n"
           "  sleep:S                   sleep (idle) S seconds\n"
           "  burn:S                    burn CPU on this thread for S seconds\n"
           "  ticks:FILE:S              burn for S seconds, appending a line to FILE every 0.1 s\n"
           "  thread-ticks:FILE:S       the same on a new thread (the script goes on)\n"
           "  status  watch:S           log the status record (watch: each change for S s)\n"
           "  init-data                 log init data fields and whether the runtime is standalone\n"
           "  temp-exit:DELAY[:REASON]  finish:STATUS  exit:STATUS  resume-exit:STATUS\n"
           "  trickle-up:VARIETY:TEXT  trickle-down:S  upload:NAME  upload-status:NAME\n"
           "  web-graphics:URL  remote-desktop:ADDR\n"
           "  need-network  network-poll  network-done  network-usage:SENT:RECEIVED\n"
           "  min-checkpoint:S  checkpoint-period  elapsed  cpu (own CPU seconds)  log:TEXT\n"
           "  hammer:KIND:N             N threads that loop on KIND for ever (malloc, new, fprintf)\n"
           "  hammer-here:KIND:S        the same loop on this thread for S seconds\n";
}

// Until main opens the log, or if opening fails, this stays invalid and log_line drops its lines
// without an error.
HANDLE g_log = INVALID_HANDLE_VALUE;

// Log lines are written with WriteFile from a stack buffer: a thread suspended by the runtime
// in the middle of a C stream call would hold that stream's lock against everyone else. The
// hammering loops below do exactly what this avoids, as real applications do.
void log_line(const char* format, ...) {
    // One byte is held back from vsnprintf so that the newline always fits. A 2000-character text
    // is cut to 1198 characters, the newline goes to index 1198, and 1199 bytes are written.
    char buf[1200];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf - 1, format, ap);
    va_end(ap);
    // A negative result means the text could not be formatted, so there is nothing usable in the
    // buffer.
    if (n < 0) return;
    if (n > static_cast<int>(sizeof buf) - 2) n = static_cast<int>(sizeof buf) - 2;
    // The newline joins the text in the buffer so that a line goes out in a single write.
    buf[n++] = '\n';
    DWORD written = 0;
    if (g_log != INVALID_HANDLE_VALUE) WriteFile(g_log, buf, static_cast<DWORD>(n), &written, nullptr);
}

// Append access without general write access makes each write land at the current end of the file,
// so earlier content is kept. The sharing flags let a test read, or even delete, the file while
// the application still has it open. The caller must check for INVALID_HANDLE_VALUE.
HANDLE open_append(const char* path) {
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h;
}

// Seconds from an arbitrary starting point, so only differences between two calls mean anything.
// Unlike wall_time, it is not moved by changes to the system clock, which is why the deadlines
// here use it.
double now_seconds() {
    // The counter's frequency is fixed while the system runs, so it is queried once, on the first
    // call.
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(freq.QuadPart);
}

double own_cpu() {
    // Starts at 0 so that the result is defined even if the call below does not set it.
    double s = 0;
    process_cpu_seconds(GetCurrentProcess(), s);
    return s;
}

void burn(double seconds) {
    double end = now_seconds() + seconds;
    // Volatile forces every multiplication to happen; otherwise the compiler could drop the loop
    // as having no effect. The clock is read once per 10000 rounds, so the end may be overshot by
    // that much work.
    volatile double x = 1;
    while (now_seconds() < end)
        for (int i = 0; i < 10000; ++i) x = x * 1.0000001 + 1e-9;
}

// Appends the wall time in milliseconds every 100 ms while burning CPU in between. Formatting is
// done by hand: no C library call that could take a lock.
struct TICKS {
    std::string file;
    double seconds;
};

DWORD WINAPI tick_loop(void* p) {
    // The record is only borrowed: it must stay alive until the loop ends, and this function never
    // frees it.
    TICKS* t = static_cast<TICKS*>(p);
    HANDLE h = open_append(t->file.c_str());
    if (h == INVALID_HANDLE_VALUE) return 1;
    double start = now_seconds(), next = start;
    while (now_seconds() - start < t->seconds) {
        unsigned long long ms = static_cast<unsigned long long>(wall_time() * 1000);
        char buf[32];
        int n = 0;
        // A 64-bit number has at most 20 decimal digits, so both buffers have room, including for
        // the newline.
        char digits[24];
        int d = 0;
        // Digits come out lowest first and are then copied in reverse: 407 is collected as 7, 0, 4
        // and written as "407". Testing at the end of the loop makes a value of 0 still give one
        // digit.
        do {
            digits[d++] = static_cast<char>('0' + ms % 10);
            ms /= 10;
        } while (ms);
        while (d) buf[n++] = digits[--d];
        buf[n++] = '\n';
        DWORD written = 0;
        WriteFile(h, buf, static_cast<DWORD>(n), &written, nullptr);
        // The schedule advances from the start time and not from the present, so small delays do
        // not add up. After a suspension of one second, about ten slots already lie in the past
        // and their lines follow in a quick burst; the pause itself shows as a jump between two
        // timestamps.
        next += 0.1;
        double end = next;
        volatile double x = 1;
        while (now_seconds() < end)
            for (int i = 0; i < 1000; ++i) x = x * 1.0000001 + 1e-9;
    }
    CloseHandle(h);
    return 0;
}

// Loops that live inside the C library's locks as real computing threads do: the heap's
// (malloc/free, new/delete) and the standard-error stream's (fprintf). A thread the runtime
// suspends is most likely caught inside one of them.
enum HAMMER_KIND {
    HAMMER_MALLOC,
    HAMMER_NEW,
    HAMMER_FPRINTF,
};
// Leaves kind untouched when the name is unknown, so callers may use it only after a true result.
bool hammer_kind(const std::string& name, HAMMER_KIND& kind) {
    if (name == "malloc") kind = HAMMER_MALLOC;
    else if (name == "new") kind = HAMMER_NEW;
    else if (name == "fprintf") kind = HAMMER_FPRINTF;
    else return false;
    return true;
}

void hammer_round(HAMMER_KIND kind, unsigned i) {
    switch (kind) {
    case HAMMER_MALLOC: {
        // Sizes run from 16 to 4111 bytes, so the allocator does not serve the same size each
        // time. The volatile pointer keeps the compiler from removing the malloc and free as a
        // useless pair.
        void* volatile block = std::malloc(16 + i % 4096);
        std::free(block);
        break;
    }
    case HAMMER_NEW: {
        // Texts of 32 to 231 characters are too long for the storage inside a string object, so
        // each round allocates twice, once for the object and once for its characters, and frees
        // both.
        std::string* volatile text = new std::string(32 + i % 200, 'x');
        delete text;
        break;
    }
    case HAMMER_FPRINTF:
        std::fprintf(stderr, "runtime_app: hammering %u %s\n", i, "through the stream");
        break;
    }
}

struct HAMMER {
    HAMMER_KIND kind;
    double seconds;  // < 0: for ever
};

// Takes ownership of the record, which must come from new. It is copied and freed at once, so a
// thread that never ends holds no record and the caller has nothing to clean up.
DWORD WINAPI hammer_loop(void* p) {
    HAMMER h = *static_cast<HAMMER*>(p);
    delete static_cast<HAMMER*>(p);
    double end = now_seconds() + h.seconds;
    // A negative duration settles the test before the clock is read, so the endless form spends
    // its time in the hammered calls. The counter is unsigned and may wrap round without harm.
    for (unsigned i = 0; h.seconds < 0 || now_seconds() < end; ++i) {
        hammer_round(h.kind, i);
    }
    return 0;
}

void log_status() {
    RUNTIME_STATUS s;
    get_runtime_status(s);
    log_line("status client_lost=%d suspended=%d quit=%d reread=%d abort=%d wss=%g max_wss=%g "
             "suspend_network=%d",
             s.client_lost, s.suspended, s.quit_requested, s.reread_requested, s.abort_requested,
             s.wss, s.max_wss, s.suspend_network);
}

void watch(double seconds) {
    RUNTIME_STATUS last;
    // Filling the record with 0xff bytes makes it differ from an ordinary status, so the first one
    // read is logged as a change.
    std::memset(&last, 0xff, sizeof last);
    double end = now_seconds() + seconds;
    while (now_seconds() < end) {
        RUNTIME_STATUS s;
        get_runtime_status(s);
        // The bytes are compared as a whole, so a change in any field counts, including fields
        // log_status does not print.
        if (std::memcmp(&s, &last, sizeof s) != 0) {
            log_status();
            last = s;
        }
        // Polling every 50 ms means a state that comes and goes between two reads is not seen.
        Sleep(50);
    }
}

// Cuts at the separator into at most max_parts pieces and leaves later separators in the last one.
// With a limit of 3, "trickle-up:v:a:b" gives "trickle-up", "v" and "a:b". There is always at
// least one piece, so callers may read the first without checking.
std::vector<std::string> split(const std::string& s, char sep, size_t max_parts) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (parts.size() + 1 < max_parts) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) break;
        parts.push_back(s.substr(start, p - start));
        start = p + 1;
    }
    parts.push_back(s.substr(start));
    return parts;
}

// A missing argument counts as 0, and so does text that is not a number: "sleep" alone sleeps 0
// seconds and "finish" alone reports status 0.
double num(const std::vector<std::string>& p, size_t i) {
    return i < p.size() ? std::atof(p[i].c_str()) : 0;
}

// Expects NAME=VALUE and returns false when the equals sign is missing or the name is not in the
// table. "slot_owner=1" stores 1 in that field; the value is not limited to 0 and 1, and text that
// is not a number gives 0.
bool set_option(RUNTIME_OPTIONS& o, const std::string& setting) {
    size_t eq = setting.find('=');
    if (eq == std::string::npos) return false;
    std::string name = setting.substr(0, eq);
    int32_t value = std::atoi(setting.c_str() + eq + 1);
    // Pairs each name with a pointer to its member, so one loop can set any of them. An option
    // added to the record can be set from the command line only once it has a row here.
    struct {
        const char* name;
        int32_t RUNTIME_OPTIONS::*field;
    } fields[] = {
        {"keep_worker_priority", &RUNTIME_OPTIONS::keep_worker_priority},
        {"slot_owner", &RUNTIME_OPTIONS::slot_owner},
        {"watch_client", &RUNTIME_OPTIONS::watch_client},
        {"relay_trickle_up", &RUNTIME_OPTIONS::relay_trickle_up},
        {"relay_trickle_down", &RUNTIME_OPTIONS::relay_trickle_down},
        {"accept_control", &RUNTIME_OPTIONS::accept_control},
        {"timer_sends_status", &RUNTIME_OPTIONS::timer_sends_status},
        {"act_directly", &RUNTIME_OPTIONS::act_directly},
        {"suspend_all_threads", &RUNTIME_OPTIONS::suspend_all_threads},
        {"kill_tree_on_exit", &RUNTIME_OPTIONS::kill_tree_on_exit},
    };
    for (const auto& f : fields) {
        if (name == f.name) {
            o.*(f.field) = value;
            return true;
        }
    }
    return false;
}

// Runs one action; false for an action it does not know.
bool run_action(const std::string& action) {
    // Three pieces keep colons in a final text argument, such as a trickle message or an exit
    // reason. A file name in the middle piece cannot contain a colon.
    std::vector<std::string> p = split(action, ':', 3);
    const std::string& verb = p[0];
    if (verb == "progress") {
        int r = report_progress(own_cpu(), 0, num(p, 1));
        log_line("progress %s -> %d", p.size() > 1 ? p[1].c_str() : "", r);
    } else if (verb == "progress-ex") {
        // This action has four arguments, so it is split again with room for all five pieces.
        std::vector<std::string> q = split(action, ':', 5);
        int r = report_progress_ex(own_cpu(), 0, num(q, 1), static_cast<int32_t>(num(q, 2)), num(q, 3),
                                   num(q, 4));
        log_line("progress-ex -> %d", r);
    } else if (verb == "fraction") {
        set_fraction_done(num(p, 1));
    } else if (verb == "enter") {
        enter_critical_section();
        log_line("entered");
    } else if (verb == "leave") {
        leave_critical_section();
        log_line("left");
    } else if (verb == "checkpoint-done") {
        int r = checkpoint_done();
        log_line("checkpoint-done -> %d", r);
    } else if (verb == "should-checkpoint") {
        log_line("should-checkpoint -> %d", should_checkpoint());
    } else if (verb == "critical") {
        enter_critical_section();
        log_line("critical begin");
        sleep_seconds(num(p, 1));
        log_line("critical end");
        // Ends the section through the checkpoint call, with no separate leave.
        checkpoint_done();
        log_line("critical left");
    } else if (verb == "sleep" || verb == "idle") {
        sleep_seconds(num(p, 1));
    } else if (verb == "burn") {
        burn(num(p, 1));
    } else if (verb == "ticks" || verb == "thread-ticks") {
        // Too few arguments are reported like an unknown action and end the script.
        if (p.size() < 3) return false;
        // The record lives on the heap because a new thread reads it after this function has
        // returned. Only the same-thread form can delete it here, once its loop is over.
        auto* t = new TICKS{p[1], num(p, 2)};
        if (verb == "ticks") {
            tick_loop(t);
            delete t;
        } else {
            HANDLE h = CreateThread(nullptr, 0, tick_loop, t, 0, nullptr);
            // Closing the handle does not stop the thread; it only gives up the means to wait for
            // it.
            if (h) CloseHandle(h);
        }
    } else if (verb == "status") {
        log_status();
    } else if (verb == "watch") {
        watch(num(p, 1));
    } else if (verb == "init-data") {
        APP_INIT_DATA d;
        copy_init_data(d);
        log_line("init-data standalone=%d comm_obj_name=%s client_pid=%d wu_cpu_time=%g "
                 "checkpoint_period=%g fraction_done_start=%g fraction_done_end=%g "
                 "checkpoint_period_seconds=%d",
                 runtime_is_standalone() ? 1 : 0, d.comm_obj_name, d.client_pid, d.wu_cpu_time,
                 d.checkpoint_period, d.fraction_done_start, d.fraction_done_end,
                 checkpoint_period_seconds());
    } else if (verb == "temp-exit") {
        // A missing reason is passed as null, which differs from an empty one.
        int r = temporary_exit(static_cast<int>(num(p, 1)), p.size() > 2 ? p[2].c_str() : nullptr);
        log_line("temp-exit -> %d", r);
    } else if (verb == "finish") {
        // Logged before the call, because a line after it would be lost if the call ends the
        // process.
        log_line("finishing %d", static_cast<int>(num(p, 1)));
        vorna_finish(static_cast<int>(num(p, 1)));
    } else if (verb == "exit") {
        runtime_exit(static_cast<int>(num(p, 1)));
    } else if (verb == "resume-exit") {
        resume_and_exit(static_cast<int>(num(p, 1)));
    } else if (verb == "trickle-up") {
        if (p.size() < 3) return false;
        log_line("trickle-up -> %d", send_trickle_up(p[1].c_str(), p[2].c_str()));
    } else if (verb == "trickle-down") {
        // Starts empty so that the log line below has a valid string when nothing arrives.
        char name[256] = "";
        // The runtime is asked at least once, even with a time of 0, and then every 100 ms until
        // it answers with a nonzero value or the time is up.
        double end = now_seconds() + num(p, 1);
        int r = 0;
        while ((r = receive_trickle_down(name, sizeof name)) == 0 && now_seconds() < end) Sleep(100);
        log_line("trickle-down -> %d %s", r, name);
    } else if (verb == "upload") {
        log_line("upload -> %d", request_upload(p.size() > 1 ? p[1].c_str() : ""));
    } else if (verb == "upload-status") {
        log_line("upload-status -> %d", upload_status(p.size() > 1 ? p[1].c_str() : ""));
    } else if (verb == "web-graphics") {
        set_web_graphics_url(action.substr(action.find(':') + 1).c_str());
    } else if (verb == "remote-desktop") {
        set_remote_desktop_addr(action.substr(action.find(':') + 1).c_str());
    } else if (verb == "need-network") {
        need_network();
    } else if (verb == "network-poll") {
        log_line("network-poll -> %d", network_poll());
    } else if (verb == "network-done") {
        network_done();
    } else if (verb == "network-usage") {
        network_usage(num(p, 1), num(p, 2));
    } else if (verb == "min-checkpoint") {
        set_min_checkpoint_period(static_cast<int>(num(p, 1)));
    } else if (verb == "checkpoint-period") {
        log_line("checkpoint-period -> %d", checkpoint_period_seconds());
    } else if (verb == "elapsed") {
        log_line("elapsed -> %.1f", elapsed_time());
    } else if (verb == "cpu") {
        log_line("cpu %.3f", own_cpu());
    } else if (verb == "hammer" || verb == "hammer-here") {
        HAMMER_KIND kind;
        // Kind and count are checked before any thread is started, so a bad action leaves nothing
        // running.
        if (p.size() < 3 || !hammer_kind(p[1], kind)) return false;
        if (verb == "hammer-here") {
            hammer_loop(new HAMMER{kind, num(p, 2)});
        } else {
            for (int i = 0; i < static_cast<int>(num(p, 2)); ++i) {
                // Each thread gets its own record because hammer_loop deletes the one it is given.
                // The duration of -1 makes it run until the process ends.
                HANDLE h = CreateThread(nullptr, 0, hammer_loop, new HAMMER{kind, -1}, 0, nullptr);
                if (h) CloseHandle(h);
            }
        }
    } else if (verb == "log") {
        // Skips the four characters of "log:" and keeps any further colons in the text.
        log_line("%s", action.substr(4).c_str());
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string init = "wrapper";
    std::vector<std::string> opts, actions;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option in last place has no value to take, so it falls through to the actions and is
        // rejected when its turn comes.
        if (a == "--init" && i + 1 < argc) init = argv[++i];
        else if (a == "--opt" && i + 1 < argc) opts.push_back(argv[++i]);
        else actions.push_back(a);
    }
    if (actions.empty() || (init != "wrapper" && init != "defaults" && init != "multithreaded" && init != "none")) {
        std::fputs(usage(), stderr);
        return 2;
    }
    g_log = open_append("runtime_app.log");
    log_line("start pid=%lu init=%s", static_cast<unsigned long>(GetCurrentProcessId()), init.c_str());

    RUNTIME_OPTIONS o;
    // Options not named below start as 0, which is also the whole starting record for "none".
    std::memset(&o, 0, sizeof o);
    if (init == "wrapper") {
        o.slot_owner = o.watch_client = o.accept_control = 1;
    } else if (init != "none") {
        // The defaults are loaded first, so the multithreaded choice and then the --opt settings
        // can override them.
        default_options(o);
        if (init == "multithreaded") o.suspend_all_threads = 1;
    }
    for (const std::string& setting : opts) {
        // Settings apply in command-line order, so the last one for a name wins. A bad one stops
        // the program before the runtime has started.
        if (!set_option(o, setting)) {
            std::fprintf(stderr, "runtime_app: unknown option %s\n", setting.c_str());
            return 2;
        }
    }
    int r = 0;
    // Without --opt, the two named start-ups go through their own entry points, so those get
    // tested too. Any --opt sends the adjusted record through runtime_init instead. With "none"
    // nothing is started, yet the log still shows a result of 0.
    if (init == "none") r = 0;
    else if (init == "defaults" && opts.empty()) r = runtime_init_defaults();
    else if (init == "multithreaded" && opts.empty()) r = runtime_init_multithreaded();
    else r = runtime_init(o);
    log_line("runtime_init -> %d", r);

    // Actions before a rejected one have already taken effect, since names are checked only as
    // each is reached.
    for (const std::string& a : actions) {
        if (!run_action(a)) {
            log_line("unknown action %s", a.c_str());
            std::fprintf(stderr, "runtime_app: unknown action %s\n%s", a.c_str(), usage());
            return 2;
        }
    }
    // Tells a script that ran to its end from one cut short by an exit action or by the runtime.
    log_line("script done");
    return 0;
}
