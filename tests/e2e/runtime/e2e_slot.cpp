// Win32 code only.
#include "tests/e2e/runtime/e2e_slot.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// A passed test's slot is removed; a failed one is kept and named, for a look at its files.
class SLOT_CLEANUP : public ::testing::EmptyTestEventListener {
public:
    // Paths handed out since the last test ended. fresh_slot_dir adds to it and OnTestEnd empties
    // it, so a verdict touches only the slots of its own test.
    std::vector<std::string> dirs;
    void OnTestEnd(const ::testing::TestInfo& info) override {
        for (const std::string& d : dirs) {
            // Passed() is false for a skipped test too, so its slot is also kept. The error_code
            // overload keeps a file that can't be deleted from throwing inside the listener.
            if (info.result()->Passed()) {
                std::error_code ec;
                std::filesystem::remove_all(d, ec);
            } else {
                std::printf("slot kept: %s\n", d.c_str());
            }
        }
        dirs.clear();
    }
};

SLOT_CLEANUP* cleanup() {
    // The static initializer runs on the first call only, so the listener is registered once
    // however many slots are made. Append hands ownership to googletest, which deletes the
    // listener at the end; nothing here may delete it.
    static SLOT_CLEANUP* listener = [] {
        auto* l = new SLOT_CLEANUP;
        ::testing::UnitTest::GetInstance()->listeners().Append(l);
        return l;
    }();
    return listener;
}

}  // namespace

std::string fresh_slot_dir() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Outside a running test there is no test info, and the plain name "slot" is used.
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "slot";
    // Parameterized tests have '/' in their names, which would otherwise split the name into
    // nested folders.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    // GetTempPathA ends its result with a backslash, so none is added before vorna_e2e. Test B of
    // suite A in process 42 gets vorna_e2e\A.B-42; a second call within the same test yields the
    // same path and empties it again.
    std::string dir = std::string(temp) + "vorna_e2e\\" + name + "-" + std::to_string(GetCurrentProcessId());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    cleanup()->dirs.push_back(dir);
    return dir;
}

std::string runtime_app_path() {
    char self[MAX_PATH * 2];
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, n);
    return path.substr(0, path.find_last_of("\\/") + 1) + "runtime_app.exe";
}

SLOT_OPTIONS app_options(const std::string& slot, const std::vector<std::string>& words) {
    SLOT_OPTIONS o;
    o.slot_dir = slot;
    o.program = runtime_app_path();
    o.args = words;
    return o;
}


// A file that can't be opened reads as empty text, so use file_present where the difference
// matters. Binary mode leaves the CR characters in place for lf_text to fold.
std::string read_text(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return lf_text(out);
}

// Only a CR directly before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
std::string lf_text(const std::string& text) {
    std::string lf;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    return lf;
}

bool file_present(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A final line end adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b".
static std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> app_log(const SLOT_CLIENT& client) {
    return lines_of(read_text(client.slot_path("runtime_app.log")));
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

std::vector<double> tick_times(const SLOT_CLIENT& client, const std::string& name) {
    std::vector<double> ticks;
    // The file holds milliseconds: 1500 becomes 1.5 s, the unit of wall_now.
    for (const std::string& l : lines_of(read_text(client.slot_path(name))))
        if (!l.empty()) ticks.push_back(std::atof(l.c_str()) / 1000.0);
    return ticks;
}

double largest_gap(const std::vector<double>& ticks, double from, double to) {
    double gap = 0;
    // A gap belongs to the window by its first tick alone. Ticks 10, 11, 14 with the window 10.5
    // to 12 give 3, although 14 lies outside. Fewer than two ticks give 0, and silence after the
    // last tick isn't counted.
    for (size_t i = 1; i < ticks.size(); ++i)
        if (ticks[i - 1] >= from && ticks[i - 1] <= to && ticks[i] - ticks[i - 1] > gap)
            gap = ticks[i] - ticks[i - 1];
    return gap;
}

double wall_now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns steps from 1601; the subtraction moves the start to 1970, and 1e7
    // steps make one second.
    return static_cast<double>(u.QuadPart - 116444736000000000ULL) / 1e7;
}

unsigned long start_detached(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir) {
    std::string line = "\"" + program + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    // CreateProcessA gets the command line as a writable, zero-terminated buffer.
    std::vector<char> cmd(line.begin(), line.end());
    cmd.push_back('\0');
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           dir.c_str(), &si, &pi)) {
            // Closing the handles doesn't end the process; it runs on, known to the caller by its
            // id alone.
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            return pi.dwProcessId;
        }
        // Wine's transient failure under load; anything else is final.
        if (GetLastError() != 1359) break;
        Sleep(200);
    }
    return 0;
}
