// The wrapper started in a test's slot by the slot client, and ways to look at what the job
// left behind: ticks, process ids, status messages, the log. Win32 only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/slot_fixture.h"
#include "tests/common/text_lines.h"
#include "tests/common/win32_process.h"
#include "tools/slot/slot_client.h"

namespace fs = std::filesystem;

// A stand-in for the client process, which the wrapper's runtime watches; null when it cannot
// be started.
inline HANDLE start_stand_in(const std::string& program) {
    PROCESS_INFORMATION pi = {};
    if (!start_process_line(program, "sleep:600", CREATE_NO_WINDOW, nullptr, pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

class WrapperRun : public SLOT_FIXTURE {
protected:
    void TearDown() override {
        slot_.reset();  // ends whatever still runs
        SLOT_FIXTURE::TearDown();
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
    static std::string bin_dir() { return program_dir(); }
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
    std::string log() const { return lf_text(read("stderr.txt")); }

    SLOT_OPTIONS options_;
    std::unique_ptr<SLOT_CLIENT> slot_;
};
