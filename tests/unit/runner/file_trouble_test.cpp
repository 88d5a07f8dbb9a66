// Files the wrapper cannot write: every one of its file calls in a job's life made to fail in
// turn, and what each run then leaves for the client and for the next run. Win32.
//
// The wrapper's steps run in this process, in the driver's order, for a job of two tasks with an
// input archive and an output archive; the tasks are played by the test, which writes their
// outputs itself. The runtime's exits end in a hook that throws, so one process runs hundreds of
// jobs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "archives/archive_steps.h"
#include "archives/pattern.h"
#include "archives/zipkit/zipkit.h"
#include "runner/containment.h"
#include "runner/job.h"
#include "runner/wrapper.h"
#include "runtime/runtime.h"
#include "runtime/runtime_state.h"
#include "support/errors.h"
#include "support/file_faults.h"
#include "support/filesys.h"
#include "tests/common/slot_fixture.h"
#include "tests/common/text_lines.h"
#include "tests/common/win32_process.h"

namespace fs = std::filesystem;

namespace {

struct EXITED {
    int status;
};

[[noreturn]] void throwing_terminate(int status) { throw EXITED{status}; }
void no_sleep(double) {}

// The retry budget on a clock of its own: its pauses pass at once and still spend it.
double fake_now = 0;
double fake_clock() { return fake_now; }
void fake_pause(double seconds) { fake_now += seconds; }

enum class END { success,
                 temporary,
                 failure };

struct OUTCOME {
    END end = END::success;
    int status = 0;
    std::string reason;  // vorna_temporary_exit's second line
    std::string log;     // the runner's lines
    std::string stderr_text;
};

const char* const OUTPUTS[] = {"result_0.txt", "result_1.txt"};

std::string task_output(int i) { return "what task " + std::to_string(i) + " computed\n"; }

class FileTrouble : public SLOT_FIXTURE {
protected:
    void SetUp() override {
        SLOT_FIXTURE::SetUp();
        // Two processes that have ended: the record names them as it would a task's, and a
        // restart's clean-up finds nothing of them left to end.
        for (HANDLE& h : ended_) {
            PROCESS_INFORMATION pi = {};
            ASSERT_TRUE(start_process_line(program_dir() + "\\task_app.exe", "", CREATE_NO_WINDOW,
                                           nullptr, pi));
            CloseHandle(pi.hThread);
            WaitForSingleObject(pi.hProcess, 30000);
            h = pi.hProcess;
        }
        COMPILED_PATTERN* p = nullptr;
        ASSERT_EQ(re_comp_w(&p, "^result_"), 0);
        pattern_.reset(p);
        set_retry_pause(fake_pause);
        set_retry_clock(fake_clock);
    }
    void TearDown() override {
        clear_file_faults();
        set_retry_pause(nullptr);
        set_retry_clock(nullptr);
        reset_runtime_state();
        reset_job();
        for (HANDLE h : ended_) CloseHandle(h);
        SLOT_FIXTURE::TearDown();
    }

    // A fresh slot of its own for a job: the job's input archive and nothing else.
    void new_slot(const std::string& name) {
        enter(name);
        fs::copy_file(fs::path(ZIP_TEST_DATA) / "infozip_stored.zip", "in.zip");
    }

    // The driver's steps from the runtime's start to the finish.
    void job_steps() {
        end_recorded_processes();
        keep_disk_reserve();
        unzip_inputs({"in.zip"}, 0, temporary_exit_on);
        int done = 0;
        double cpu = 0;
        if (read_checkpoint(done, cpu) == ERR_FOPEN) {
            write_initial_file_list(temporary_exit_on);
            write_checkpoint(0, 0.0);
        }
        for (int i = done; i < 2; ++i) {
            // The launch: recorded while the process is still suspended, then it runs.
            record_process(ended_[i]);
            std::ofstream(OUTPUTS[i], std::ios::binary) << task_output(i);
            write_checkpoint(i + 1, 1.5 * (i + 1));
        }
        release_disk_reserve();
        zip_outputs("out.zip", {pattern_.get()}, temporary_exit_on);
        vorna_finish(0);
    }

    // One run of the wrapper in the current slot.
    OUTCOME run() {
        reset_runtime_state();
        RUNTIME_HOOKS& hooks = runtime_state().hooks;
        hooks.terminate = throwing_terminate;
        hooks.sleep = no_sleep;
        hooks.start_timer = false;
        reset_job();
        const std::string log_path = path("runner_log.txt");
        FILE* log = fopen(log_path.c_str(), "w");
        job.log = log;
        fs::remove(TEMPORARY_EXIT_MARKER);
        OUTCOME out;
        testing::internal::CaptureStderr();
        try {
            job_steps();
        } catch (const EXITED& e) {
            out.status = e.status;
        }
        out.stderr_text = testing::internal::GetCapturedStderr();
        fclose(log);
        job.log = nullptr;
        out.log = lf_text(read_file(log_path));
        const std::vector<std::string> marker = lines_of(lf_text(read_file(TEMPORARY_EXIT_MARKER)));
        if (!marker.empty()) {
            out.end = END::temporary;
            if (marker.size() > 1) out.reason = marker[1];
            EXPECT_EQ(marker[0], std::to_string(TEMPORARY_EXIT_DELAY));
        } else if (out.status != 0) {
            out.end = END::failure;
        }
        return out;
    }

    // What a run may never leave: a checkpoint that is not one line of two numbers naming at
    // most every task, or a success without every output.
    void check_run(const OUTCOME& out, const std::string& label) {
        if (fs::exists(WRAPPER_CHECKPOINT_FILE)) {
            static const std::regex form("[0-2] [0-9]+\\.[0-9]{6}\r\n");
            EXPECT_TRUE(std::regex_match(read_file(WRAPPER_CHECKPOINT_FILE), form)) << label;
        }
        if (out.end == END::success) {
            EXPECT_EQ(out.status, 0) << label;
            EXPECT_EQ(packed(), reference()) << label;
        }
        if (out.end == END::temporary) {
            EXPECT_EQ(out.status, 0) << label;
            // One line, with the prefix, names the file the reason names; nothing else speaks.
            const std::string file = out.reason.substr(out.reason.find("can't write ") + 12);
            EXPECT_EQ(count_lines_containing(out.log, "can't write " + file + ": "), 1u)
                << label << "\n"
                << out.log;
            EXPECT_EQ(count_lines_containing(out.log, "; the job stops for now and starts again in 300 s"), 1u)
                << label << "\n"
                << out.log;
            for (const char* quiet : {"zip error", "unzip error", "failed to", "can't write"}) {
                EXPECT_EQ(out.stderr_text.find(quiet), std::string::npos) << label << out.stderr_text;
            }
            // Nothing half-written of the archive stays behind.
            EXPECT_FALSE(fs::exists("temp.zip.ztmp")) << label;
        }
    }

    // The outputs in out.zip, unpacked, by name.
    std::map<std::string, std::string> packed() {
        std::map<std::string, std::string> files;
        if (!fs::exists("out.zip")) return files;
        ZIP_UNPACK_OPTIONS options;
        options.target_dir = "unpacked_out";
        EXPECT_EQ(zipkit_unpack("out.zip", options), UNZIP_OK);
        for (const auto& e : fs::directory_iterator("unpacked_out")) {
            files[e.path().filename().string()] = read_file(e.path().string());
        }
        fs::remove_all("unpacked_out");
        return files;
    }
    static std::map<std::string, std::string> reference() {
        return {{OUTPUTS[0], task_output(0)}, {OUTPUTS[1], task_output(1)}};
    }

    static size_t count_lines_containing(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (const std::string& line : lines_of(lf_text(text))) n += line.find(part) != std::string::npos;
        return n;
    }

    static constexpr const char* TEMPORARY_EXIT_MARKER = "vorna_temporary_exit";
    HANDLE ended_[2] = {};
    PATTERN_PTR pattern_;
};

struct CONDITION {
    const char* name;
    int code;
};

class FileTroubleSweep : public FileTrouble, public testing::WithParamInterface<CONDITION> {};

// Every file call of the job fails in turn, N = 1, 2, ...: the run ends with every output or
// with a temporary exit naming the file, never with a failure, a malformed checkpoint or an
// output missing; and a run without faults in the same slot then finishes the job as one that
// never met a fault.
TEST_P(FileTroubleSweep, EveryFileCallOfAJob) {
    const CONDITION condition = GetParam();
    new_slot("reference");
    plan_file_faults(FILE_FAULT_PLAN());
    OUTCOME clean = run();
    const int calls = file_calls_counted();
    ASSERT_EQ(clean.end, END::success) << clean.log << clean.stderr_text;
    check_run(clean, "reference");
    ASSERT_GT(calls, 20);

    printf("%s: %d file calls in a job\n  %-4s %-10s %s\n", condition.name, calls, "N", "outcome",
           "reason");
    int temporary = 0;
    for (int n = 1; n <= calls; ++n) {
        const std::string label = std::string(condition.name) + " at call " + std::to_string(n);
        new_slot("case_" + std::to_string(n));
        FILE_FAULT_PLAN plan;
        plan.nth = n;
        plan.code = condition.code;
        plan_file_faults(plan);
        const OUTCOME out = run();
        clear_file_faults();
        const char* ends[] = {"success", "temporary", "failure"};
        printf("  %-4d %-10s %s\n", n, ends[int(out.end)], out.reason.c_str());
        EXPECT_NE(out.end, END::failure) << label << "\n"
                                         << out.log << out.stderr_text;
        check_run(out, label);
        if (out.end != END::temporary) continue;
        ++temporary;
        EXPECT_EQ(out.reason.rfind(file_failure_kind(condition.code) + std::string(": can't write "), 0), 0u)
            << label << ": " << out.reason;
        const OUTCOME again = run();
        EXPECT_EQ(again.end, END::success) << label << "\n"
                                           << again.log << again.stderr_text;
        check_run(again, label + ", run again");
    }
    // The sweep reached the calls that matter: most of them end a run for now.
    EXPECT_GT(temporary, calls / 2);
}

INSTANTIATE_TEST_SUITE_P(Conditions, FileTroubleSweep,
                         testing::Values(CONDITION{"disk full", ERROR_DISK_FULL},
                                         CONDITION{"access denied", ERROR_ACCESS_DENIED},
                                         CONDITION{"sharing violation", ERROR_SHARING_VIOLATION}),
                         [](const testing::TestParamInfo<CONDITION>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

// Every write of the wrapper's checkpoint fails with `code`, from the first on.
FILE_FAULT_PLAN checkpoint_writes_failing(int code) {
    FILE_FAULT_PLAN plan;
    plan.nth = 1;
    plan.code = code;
    plan.path_part = WRAPPER_CHECKPOINT_TEMP;
    return plan;
}

// A disk that never frees: each run exits temporarily and counts it, until the run after the
// TEMPORARY_EXIT_LIMIT-th ends the job with EXIT_FILE_TROUBLE and says why. A run that records
// progress clears the count.
TEST_F(FileTrouble, TwentyTemporaryExitsInARowEndTheJob) {
    new_slot("slot");
    const FILE_FAULT_PLAN plan = checkpoint_writes_failing(ERROR_DISK_FULL);
    for (int i = 1; i <= TEMPORARY_EXIT_LIMIT; ++i) {
        plan_file_faults(plan);
        const OUTCOME out = run();
        ASSERT_EQ(out.end, END::temporary) << "run " << i << "\n"
                                           << out.log;
        EXPECT_EQ(out.reason, "disk full: can't write wrapper_checkpoint.txt");
        EXPECT_EQ(read_temporary_exit_count(TEMPORARY_EXITS_FILE), i);
    }
    plan_file_faults(plan);
    const OUTCOME last = run();
    EXPECT_EQ(last.end, END::failure);
    EXPECT_EQ(last.status, EXIT_FILE_TROUBLE);
    EXPECT_TRUE(has_line_containing(
        lines_of(last.log), "wrapper: 20 temporary exits in a row have not helped: the job ends"))
        << last.log;

    // With room again the job finishes, and a later trouble counts from 1.
    clear_file_faults();
    EXPECT_EQ(run().end, END::success);
    EXPECT_FALSE(fs::exists(TEMPORARY_EXITS_FILE));
}

// A failure that does not pass is reported as before and the job goes on: a name refused for
// good is not a reason to try again later.
TEST_F(FileTrouble, ACheckpointRefusedForGoodIsReportedAndTheJobGoesOn) {
    new_slot("slot");
    plan_file_faults(checkpoint_writes_failing(ERROR_INVALID_NAME));
    const OUTCOME out = run();
    EXPECT_EQ(out.end, END::success) << out.log;
    EXPECT_TRUE(has_line_containing(lines_of(out.log), "can't write wrapper_checkpoint.txt"))
        << out.log;
    EXPECT_EQ(packed(), reference());
}

}  // namespace
