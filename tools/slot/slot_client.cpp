// Win32 code only: the client's side of a slot.
#include "tools/slot/slot_client.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <filesystem>

#include "initdata/app_init_data.h"
#include "runtime/segment.h"
#include "support/proc_time.h"
#include "support/proc_tree.h"
#include "support/strings.h"
#include "tools/slot/slot_template.h"

namespace {

// Wine has been seen to fail a process creation with this code under heavy parallel load; the
// same call succeeds a moment later.
constexpr DWORD WINE_TRANSIENT_CREATE_ERROR = 1359;
constexpr int CREATE_ATTEMPTS = 10;

int64_t counter_now() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double counter_seconds(int64_t ticks) {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    return static_cast<double>(ticks) / frequency;
}

// The system's texts end in a line break, and some carry an unfilled "%1": our failures are
// one line each, so breaks and runs of blanks become one blank and the placeholder goes.
std::string last_error_text(DWORD code) {
    char buf[512];
    system_error_text(code, buf, sizeof buf);
    std::string text;
    for (const char* p = buf; *p; ++p) {
        if (p[0] == '%' && p[1] == '1') {
            ++p;
            if (!text.empty() && text.back() == ' ') text.pop_back();
            continue;
        }
        bool blank = *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n';
        if (blank) {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += *p;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// "2" or "0.5", as a person would write the seconds (and valid as a JSON number).
std::string seconds_text(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", seconds);
    return buf;
}

// Sleeps until `due` on the clock of `now` (both in seconds); not at all when it has passed.
void sleep_until(double due, double now) {
    if (due > now) Sleep(static_cast<DWORD>((due - now) * 1000 + 0.5));
}

// One argument as the C runtime's command-line splitter reads it back: quotes around anything
// with blanks or quotes, backslashes doubled only where they precede a quote.
void append_quoted(std::string& line, const std::string& arg) {
    if (!line.empty()) line += ' ';
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') line.append(backslashes * 2 + 1, '\\');
        else line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

std::string full_path(const std::string& path) {
    char buf[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    if (n == 0 || n >= sizeof buf) return path;
    return buf;
}

bool file_exists(const std::string& path) {
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A program named with a directory part is taken as given (relative to our own current
// directory, not the slot's); a bare name is also looked up the way a shell would.
std::string locate_program(const std::string& program) {
    if (file_exists(program)) return full_path(program);
    if (program.find_first_of("\\/:") == std::string::npos) {
        char buf[MAX_PATH * 4];
        DWORD n = SearchPathA(nullptr, program.c_str(), ".exe", sizeof buf, buf, nullptr);
        if (n > 0 && n < sizeof buf) return buf;
    } else if (file_exists(program + ".exe")) {
        return full_path(program + ".exe");
    }
    return "";
}

std::string unique_comm_obj_name() {
    static LONG counter = 0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "vorna_slot_%lu_%llx_%ld",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(counter_now()),
                  static_cast<long>(InterlockedIncrement(&counter)));
    return buf;
}

bool read_init_data_file(const std::string& path, APP_INIT_DATA& record, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open the init data file " + path;
        return false;
    }
    int r = parse_init_data_file(f, record);
    std::fclose(f);
    if (r != 0) error = "cannot parse the init data file " + path + " (error " + std::to_string(r) + ")";
    return r == 0;
}

// What a client would hand a fresh job: enough for the runtime to link up and for
// "$PROJECT_DIR" to name a real directory.
void default_init_data(const SLOT_OPTIONS& o, const std::string& slot_dir, APP_INIT_DATA& record) {
    std::string base = o.program.substr(o.program.find_last_of("\\/") + 1);
    if (base.size() > 4 && _stricmp(base.c_str() + base.size() - 4, ".exe") == 0)
        base.resize(base.size() - 4);
    bounded_copy(record.app_name, base.c_str(), sizeof record.app_name);
    bounded_copy(record.project_dir, slot_dir.c_str(), sizeof record.project_dir);
    bounded_copy(record.wu_name, "vorna_slot_wu", sizeof record.wu_name);
    bounded_copy(record.result_name, "vorna_slot_wu_0", sizeof record.result_name);
    record.checkpoint_period = 300;
    record.fraction_done_start = 0;
    record.fraction_done_end = 1;
    record.ncpus = 1;
}

// The values the options name, and the link's own: the segment and the client's process.
void override_init_data(const SLOT_OPTIONS& o, const std::string& comm_obj_name, APP_INIT_DATA& record) {
    if (o.project_dir) bounded_copy(record.project_dir, o.project_dir->c_str(), sizeof record.project_dir);
    if (o.wu_cpu_time) record.wu_cpu_time = *o.wu_cpu_time;
    if (o.checkpoint_period) record.checkpoint_period = *o.checkpoint_period;
    if (o.fraction_done_start) record.fraction_done_start = *o.fraction_done_start;
    if (o.fraction_done_end) record.fraction_done_end = *o.fraction_done_end;
    switch (o.client_pid_mode) {
    case CLIENT_PID_MODE::own: record.client_pid = static_cast<int>(GetCurrentProcessId()); break;
    case CLIENT_PID_MODE::given: record.client_pid = o.client_pid; break;
    case CLIENT_PID_MODE::none: record.client_pid = 0; break;
    }
    std::memset(record.comm_obj_name, 0, sizeof record.comm_obj_name);
    bounded_copy(record.comm_obj_name, comm_obj_name.c_str(), sizeof record.comm_obj_name);
}

bool write_init_data_file(const std::string& path, const APP_INIT_DATA& record) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    write_init_data(f, record);
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

SLOT_CLIENT::SLOT_CLIENT() = default;

SLOT_CLIENT::~SLOT_CLIENT() {
    if (running()) {
        terminate(1);
        WaitForSingleObject(process_, 5000);
    }
    if (thread_) CloseHandle(thread_);
    if (process_) CloseHandle(process_);
    if (mapping_) detach_segment(mapping_, segment_);
}

std::string SLOT_CLIENT::slot_path(const std::string& name) const {
    return slot_dir_ + "\\" + name;
}

int SLOT_CLIENT::start(const SLOT_OPTIONS& options) {
    if (started_) {
        error_ = "this slot client has already started an application";
        return SLOT_BAD_USAGE;
    }
    if (options.program.empty()) {
        error_ = "no application given";
        return SLOT_BAD_USAGE;
    }
    started_ = true;
    timeout_ = options.timeout;
    quit_grace_ = options.quit_grace;
    heartbeat_period_ = options.heartbeat_period;
    schedule_ = options.schedule;
    std::stable_sort(schedule_.begin(), schedule_.end(),
                     [](const SLOT_REQUEST& a, const SLOT_REQUEST& b) { return a.at < b.at; });

    std::string dir = options.slot_dir.empty() ? "." : options.slot_dir;
    // The standard library reads a narrow path in a code page of its own; the name is in the
    // ANSI code page (UTF-8 under the programs' manifest), like every "A" call here takes it.
    int wide_size = MultiByteToWideChar(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(wide_size > 0 ? wide_size : 0), L'\0');
    if (wide_size > 0)
        MultiByteToWideChar(CP_ACP, 0, dir.data(), static_cast<int>(dir.size()), &wide[0], wide_size);
    std::error_code ec;
    std::filesystem::create_directories(wide, ec);
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error_ = "cannot create the slot directory " + dir;
        return SLOT_INIT_DATA_FAILED;
    }
    slot_dir_ = full_path(dir);
    while (slot_dir_.size() > 3 && (slot_dir_.back() == '\\' || slot_dir_.back() == '/'))
        slot_dir_.pop_back();

    comm_obj_name_ = options.comm_obj_name.empty() ? unique_comm_obj_name() : options.comm_obj_name;
    if (int r = prepare_init_data(options)) return r;
    if (int r = create_slot_segment(options)) return r;
    return start_process(options);
}

int SLOT_CLIENT::prepare_init_data(const SLOT_OPTIONS& o) {
    if (!o.write_init_data) return SLOT_OK;
    APP_INIT_DATA record;
    record.clear();
    if (o.init_data_file.empty()) default_init_data(o, slot_dir_, record);
    else if (!read_init_data_file(o.init_data_file, record, error_)) return SLOT_INIT_DATA_FAILED;
    override_init_data(o, comm_obj_name_, record);
    if (o.adjust_init_data) o.adjust_init_data(record);
    comm_obj_name_ = record.comm_obj_name;
    const std::string path = slot_path("init_data.xml");
    if (write_init_data_file(path, record)) return SLOT_OK;
    error_ = "cannot write " + path;
    return SLOT_INIT_DATA_FAILED;
}

int SLOT_CLIENT::create_slot_segment(const SLOT_OPTIONS& o) {
    char name[SEGMENT_NAME_SIZE];
    if (segment_name(comm_obj_name_.c_str(), name) != 0) {
        error_ = "comm_obj_name \"" + comm_obj_name_ + "\" is too long for a segment name";
        return SLOT_SEGMENT_FAILED;
    }
    void* address = nullptr;
    mapping_ = create_segment(name, SHARED_SEGMENT_SIZE, &address, o.global_segment);
    if (!mapping_ || !address) {
        DWORD err = GetLastError();
        error_ = std::string("cannot create the shared segment ") + name + ": ";
        if (err == ERROR_ALREADY_EXISTS)
            error_ += "a segment of that name exists already (another run with the same "
                      "--comm-obj-name?)";
        else
            error_ += last_error_text(err);
        if (mapping_) detach_segment(mapping_, address);
        mapping_ = nullptr;
        return SLOT_SEGMENT_FAILED;
    }
    segment_ = static_cast<char*>(address);
    SHARED_SEGMENT s;
    s.shm = reinterpret_cast<SEGMENT_CHANNELS*>(segment_);
    reset_segment(s);
    return SLOT_OK;
}

int SLOT_CLIENT::start_process(const SLOT_OPTIONS& o) {
    std::string program = locate_program(o.program);
    if (program.empty()) {
        error_ = "cannot find the application " + o.program;
        return SLOT_START_FAILED;
    }
    std::string line;
    append_quoted(line, program);
    for (const std::string& a : o.args) append_quoted(line, a);
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');

    STARTUPINFOA si;
    std::memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    DWORD err = 0;
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        // No handle is inherited: a child that outlives us (a daemon of a killed job) must not
        // keep our output pipes open for whoever reads them. A process group of its own, as a
        // client gives it: Ctrl+C on our console ends us alone, and the application finds its
        // client gone, as it would (under Wine the group is a session of its own, out of the
        // reach of the terminal's interrupt, which would otherwise kill it unlogged).
        if (CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                           CREATE_NEW_PROCESS_GROUP, nullptr, slot_dir_.c_str(), &si, &pi)) {
            err = 0;
            break;
        }
        err = GetLastError();
        if (err != WINE_TRANSIENT_CREATE_ERROR) break;
        Sleep(200);
    }
    if (err != 0) {
        error_ = "cannot start " + program + ": " + last_error_text(err);
        return SLOT_START_FAILED;
    }
    process_ = pi.hProcess;
    thread_ = pi.hThread;
    pid_ = pi.dwProcessId;
    start_ticks_ = counter_now();
    next_heartbeat_ = 0;
    if (on_event) on_event(0, "start", std::to_string(pid_));
    return SLOT_OK;
}

double SLOT_CLIENT::elapsed() const {
    if (!process_) return 0;
    return counter_seconds(counter_now() - start_ticks_);
}

bool SLOT_CLIENT::running() const { return process_ && !exited_; }

void SLOT_CLIENT::record(SLOT_CHANNEL channel, const std::string& text) {
    SLOT_MESSAGE m;
    m.time = elapsed();
    m.channel = channel;
    m.text = text;
    if (channel == SLOT_CHANNEL::status_out) {
        last_status_ = parse_status_values(text);
        ++status_count_;
    }
    messages_.push_back(m);
    if (on_message) on_message(messages_.back());
}

bool SLOT_CLIENT::try_put(SLOT_CHANNEL channel, const std::string& text) {
    if (!segment_) return false;
    auto* channels = reinterpret_cast<SEGMENT_CHANNELS*>(segment_);
    MESSAGE_SLOT* slot = segment_channel(channels, static_cast<int>(channel));
    if (!slot || !try_send(*slot, text.c_str())) return false;
    record(channel, text.substr(0, MESSAGE_TEXT_MAX));
    return true;
}

void SLOT_CLIENT::take_messages() {
    if (!segment_) return;
    auto* channels = reinterpret_cast<SEGMENT_CHANNELS*>(segment_);
    static const SLOT_CHANNEL outgoing[] = {SLOT_CHANNEL::status_out, SLOT_CHANNEL::trickle_out,
                                            SLOT_CHANNEL::graphics_out};
    char buf[MESSAGE_SLOT_SIZE];
    for (SLOT_CHANNEL c : outgoing) {
        MESSAGE_SLOT* slot = segment_channel(channels, static_cast<int>(c));
        if (slot && try_receive(*slot, buf)) record(c, buf);
    }
}

void SLOT_CLIENT::send_due() {
    double now = elapsed();
    if (heartbeat_period_ > 0 && now >= next_heartbeat_) {
        // A heartbeat the application has not taken yet still says we are alive.
        send_heartbeat();
        next_heartbeat_ = next_periodic_due(next_heartbeat_, heartbeat_period_, now);
    }
    while (next_request_ < schedule_.size() && schedule_[next_request_].at <= now)
        control_queue_.push_back(schedule_[next_request_++].text);
    if (timeout_ > 0 && now >= timeout_ && quit_sent_at_ < 0) {
        timed_out_ = true;
        quit_sent_at_ = now;
        if (on_event) on_event(now, "timeout", seconds_text(timeout_));
        control_queue_.push_back("<quit/>");
    }
    while (!control_queue_.empty() && try_put(SLOT_CHANNEL::control_in, control_queue_.front()))
        control_queue_.erase(control_queue_.begin());
    if (quit_sent_at_ >= 0 && now >= quit_sent_at_ + quit_grace_ && !killed_) {
        killed_ = true;
        if (on_event) on_event(now, "kill", seconds_text(quit_grace_));
        terminate(1);
    }
}

void SLOT_CLIENT::check_exit() {
    if (!process_ || exited_) return;
    if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    exit_code_ = code;
    exited_ = true;
    // Whatever the application sent just before it ended is still in the segment.
    take_messages();
    if (on_event) on_event(elapsed(), "exit", std::to_string(exit_code_));
}

bool SLOT_CLIENT::poll() {
    if (!running()) return false;
    sample_cpu();
    take_messages();
    send_due();
    check_exit();
    return running();
}

bool SLOT_CLIENT::wait_until(const std::function<bool()>& done, double seconds) {
    const int64_t begin = counter_now();
    double tick = 0;
    for (;;) {
        poll();
        if (done()) return true;
        if (!running()) return done();
        double now = counter_seconds(counter_now() - begin);
        if (now >= seconds) return false;
        tick = next_periodic_due(tick, POLL_PERIOD, now);
        sleep_until(tick, now);
    }
}

bool SLOT_CLIENT::wait_exit(double seconds) {
    wait_until([this] { return !running(); }, seconds);
    return process_ && !running();
}

void SLOT_CLIENT::run_for(double seconds) {
    wait_until([] { return false; }, seconds);
}

void SLOT_CLIENT::send_control(const std::string& text) {
    control_queue_.push_back(text);
    if (running())
        while (!control_queue_.empty() && try_put(SLOT_CHANNEL::control_in, control_queue_.front()))
            control_queue_.erase(control_queue_.begin());
}

bool SLOT_CLIENT::send_heartbeat(const std::string& text) {
    return try_put(SLOT_CHANNEL::heartbeat_in, text);
}

bool SLOT_CLIENT::send_trickle_down(const std::string& text) {
    return try_put(SLOT_CHANNEL::trickle_in, text);
}

bool SLOT_CLIENT::send_unterminated_trickle_down(char fill) {
    if (!segment_) return false;
    auto* channels = reinterpret_cast<SEGMENT_CHANNELS*>(segment_);
    MESSAGE_SLOT* slot = segment_channel(channels, static_cast<int>(SLOT_CHANNEL::trickle_in));
    if (!slot || slot_is_full(*slot)) return false;
    std::memset(slot->buf + 1, fill, MESSAGE_SLOT_SIZE - 1);
    __atomic_store_n(&slot->buf[0], 1, __ATOMIC_RELEASE);
    record(SLOT_CHANNEL::trickle_in, std::string(MESSAGE_SLOT_SIZE - 1, fill));
    return true;
}

void SLOT_CLIENT::set_heartbeat_period(double seconds) {
    heartbeat_period_ = seconds;
    next_heartbeat_ = elapsed() + (seconds > 0 ? seconds : 0);
}

// The process times of another process are not counted under Wine (only what its first moments
// cost shows), while the system's process list carries them; both are read and the larger wins,
// so the figure is right on Windows and under Wine alike. Once the process has ended only the
// last sample taken while it ran is left, at most one poll old.
void SLOT_CLIENT::sample_cpu() {
    process_table table;
    build_process_table(table);
    auto it = table.find(static_cast<int32_t>(pid_));
    if (it == table.end()) return;
    double own = it->second.user_seconds + it->second.kernel_seconds;
    std::vector<int32_t> descendants;
    collect_descendants(table, static_cast<int32_t>(pid_), descendants);
    double tree = own;
    for (int32_t d : descendants) {
        auto e = table.find(d);
        if (e != table.end()) tree += e->second.user_seconds + e->second.kernel_seconds;
    }
    if (own > cpu_own_) cpu_own_ = own;
    cpu_tree_ = tree;
}

double SLOT_CLIENT::app_cpu_seconds() const {
    double s = 0;
    if (!process_ || process_cpu_seconds(process_, s) != 0) s = 0;
    return s > cpu_own_ ? s : cpu_own_;
}

double SLOT_CLIENT::tree_cpu_seconds() const {
    double own = app_cpu_seconds();
    return cpu_tree_ > own ? cpu_tree_ : own;
}

void SLOT_CLIENT::terminate(uint32_t code) {
    if (!running()) return;
    // Listed before the application goes, while the parent links still lead to them.
    std::vector<int32_t> descendants;
    collect_descendants(static_cast<int32_t>(pid_), descendants);
    TerminateProcess(process_, code);
    kill_processes(descendants);
    WaitForSingleObject(process_, 5000);
    check_exit();
}

void SLOT_CLIENT::kill_application(uint32_t code) {
    if (!running()) return;
    TerminateProcess(process_, code);
    WaitForSingleObject(process_, 5000);
    check_exit();
}

uint64_t SLOT_CLIENT::creation_time() const { return process_ ? process_creation_time(process_) : 0; }

std::vector<SLOT_MESSAGE> SLOT_CLIENT::messages_on(SLOT_CHANNEL channel) const {
    std::vector<SLOT_MESSAGE> out;
    for (const SLOT_MESSAGE& m : messages_)
        if (m.channel == channel) out.push_back(m);
    return out;
}

SLOT_MARKERS SLOT_CLIENT::markers() const {
    SLOT_MARKERS m;
    std::string text;
    if (read_whole_file(slot_path("vorna_finish_called"), text)) {
        m.finish_called = true;
        m.finish_called_empty = text.empty();
    }
    if (read_whole_file(slot_path("vorna_temporary_exit"), text)) {
        m.temporary_exit = true;
        m.temporary_exit_text = text;
    }
    m.lockfile_left = GetFileAttributesA(slot_path("vorna_lockfile").c_str()) != INVALID_FILE_ATTRIBUTES;
    return m;
}
