// A slot of its own for each test, the wrapper started there by the slot client, and ways to
// look at what the job left behind: files, ticks, process ids, status messages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/slot/slot_client.h"

namespace fs = std::filesystem;

// Wall-clock milliseconds, on the same clock as task_app's tick lines.
inline long long now_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return static_cast<long long>(t.QuadPart / 10000);
}

inline std::string bin_dir() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    return fs::path(self).parent_path().string();
}

inline bool process_alive(int pid) {
    if (pid <= 0) return false;
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

// A stand-in for the client process, which the wrapper's runtime watches.
inline HANDLE start_stand_in(const std::string& program) {
    std::string command = "\"" + program + "\" sleep:600";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::vector<char> buffer(command.begin(), command.end());
        buffer.push_back(0);
        if (CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                           nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            return pi.hProcess;
        }
        // Wine refuses a process creation now and then under load with this one error.
        if (GetLastError() != 1359) break;
        Sleep(100);
    }
    return nullptr;
}

class WrapperRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        // The process id and the clock keep two runs of the same test (two build folders
        // sharing one Wine prefix) out of each other's slot.
        name += "_" + std::to_string(GetCurrentProcessId()) + "_" +
                std::to_string(GetTickCount64());
        dir_ = (fs::temp_directory_path() / "vorna_runner_e2e" / name).string();
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
    }

    void TearDown() override {
        slot_.reset();  // ends whatever still runs
        if (!HasFailure()) {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        } else {
            printf("slot kept for inspection: %s\n", dir_.c_str());
        }
    }

    std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::vector<std::string> out;
        std::istringstream in(read(name));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(line);
        }
        return out;
    }
    int pid_in(const std::string& name) const { return atoi(read(name).c_str()); }
    // Times of the tick lines task_app appended to a file.
    std::vector<long long> ticks(const std::string& name) const {
        std::vector<long long> out;
        for (const std::string& line : lines(name)) {
            if (line.rfind("tick ", 0) == 0) out.push_back(atoll(line.c_str() + 5));
        }
        return out;
    }
    size_t tick_count(const std::string& name) const { return ticks(name).size(); }

public:
    static std::string task_app() { return bin_dir() + "\\task_app.exe"; }
    static std::string wrapper() { return bin_dir() + "\\vorna_wrapper.exe"; }

    // A task element running task_app with the given actions and further elements.
    static std::string app_task(const std::string& actions, const std::string& more = "") {
        return "<task>\n  <application>" + task_app() + "</application>\n  <command_line>" +
               actions + "</command_line>\n  " + more + "\n</task>\n";
    }
    static std::string app_daemon(const std::string& actions) {
        return app_task(actions, "<daemon/>");
    }

protected:
    void write_job(const std::string& body) const {
        write("job.xml", "<?xml version=\"1.0\"?>\n<job_desc>\n" + body + "</job_desc>\n");
    }

    // Starts the wrapper in the slot; options_ may be adjusted before.
    void start(const std::vector<std::string>& args = {}) {
        options_.slot_dir = dir_;
        options_.program = wrapper();
        options_.args = args;
        slot_ = std::make_unique<SLOT_CLIENT>();
        ASSERT_EQ(slot_->start(options_), SLOT_OK) << slot_->error();
    }
    SLOT_CLIENT& slot() { return *slot_; }

    // Runs to the end; false when the job did not end within the time.
    bool finish(double seconds = 90) { return slot_->wait_exit(seconds); }
    bool wait_for(const std::function<bool()>& done, double seconds = 30) {
        return slot_->wait_until(done, seconds);
    }

    std::vector<STATUS_VALUES> statuses() const {
        std::vector<STATUS_VALUES> out;
        for (const SLOT_MESSAGE& m : slot_->messages_on(SLOT_CHANNEL::status_out)) {
            out.push_back(parse_status_values(m.text));
        }
        return out;
    }
    // stderr.txt with its text-mode line ends (CR LF) read as plain line feeds.
    std::string log() const {
        std::string text = read("stderr.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    }

    std::string dir_;
    SLOT_OPTIONS options_;
    std::unique_ptr<SLOT_CLIENT> slot_;
};
