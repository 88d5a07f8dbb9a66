// vorna_slot --interrupt as a project developer runs it: a slot template, the real wrapper,
// and the verdicts on standard output.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/text_lines.h"
#include "tests/common/win32_process.h"

namespace fs = std::filesystem;

namespace {

// The example job counts primes below 4e9, minutes of work; its templates here count below a
// limit that takes about a second, so twenty trials fit a test's budget, or a few seconds where
// a task outliving its killed wrapper must still be running when the run is judged.
constexpr const char* EXAMPLE_LIMIT = "--limit 4000000000";
constexpr const char* SHORT_LIMIT = "--limit 150000000";
constexpr const char* LONGER_LIMIT = "--limit 400000000";

// An empty directory of the test's own (an earlier one of the same name is removed).
std::string fresh_dir(const std::string& name) {
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    fs::path dir = fs::path(tmp) / ("vorna_interrupt_" + std::to_string(GetCurrentProcessId())) / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir.string();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A slot template: job.xml and the named programs from the build.
std::string make_template(const std::string& dir, const std::string& job_xml,
                          const std::vector<std::string>& programs) {
    const std::string t = dir + "\\template";
    fs::create_directories(t);
    write_file(t + "\\job.xml", job_xml);
    for (const std::string& p : programs) fs::copy_file(program_dir() + "\\" + p, t + "\\" + p);
    return t;
}

std::string example_template(const std::string& dir, const std::string& limit) {
    std::string job = read_file(EXAMPLE_JOB_XML);
    size_t at = job.find(EXAMPLE_LIMIT);
    EXPECT_NE(at, std::string::npos) << "the example job's limit has changed";
    if (at != std::string::npos) job.replace(at, std::string(EXAMPLE_LIMIT).size(), limit);
    return make_template(dir, job, {"prime_count.exe"});
}

std::string resume_job(const std::string& words) {
    return "<job_desc>\n  <task>\n    <application>resume_app.exe</application>\n"
           "    <command_line>" +
           words + "</command_line>\n"
                   "    <checkpoint_filename>state.chk</checkpoint_filename>\n  </task>\n</job_desc>\n";
}

struct RUN {
    DWORD status = 0xFFFFFFFF;
    std::string output;
};

// vorna_slot --interrupt with `args` before the wrapper, run in `dir`.
RUN interrupt(const std::string& dir, const std::vector<std::string>& args) {
    RUN run;
    const std::string out_path = dir + "\\vorna_slot.out";
    std::vector<std::string> words = args;
    words.insert(words.end(), {"--", program_dir() + "\\vorna_wrapper.exe"});
    run.status = run_to_file(program_dir() + "\\vorna_slot.exe", quoted_arguments(words), dir.c_str(),
                             out_path, 250000);
    run.output = read_file(out_path);
    return run;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// The "schedule" of each trial event in an events file, in trial order.
std::vector<std::string> schedules(const std::string& events_path) {
    std::vector<std::string> found(32);
    size_t count = 0;
    for (const std::string& line : lines_with(read_file(events_path), "\"event\":\"trial\"")) {
        size_t t = line.find("\"trial\":", line.find("\"event\"")) + 8;
        size_t index = std::stoul(line.substr(t));
        size_t s = line.find("\"schedule\":\"") + 12;
        if (index < found.size()) found[index] = line.substr(s, line.find('"', s) - s);
        count = std::max(count, index + 1);
    }
    found.resize(count);
    return found;
}

void expect_all_passed(const RUN& run, int trials) {
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_EQ(lines_with(run.output, "  passed").size(), static_cast<size_t>(trials)) << run.output;
    EXPECT_NE(run.output.find(std::to_string(trials) + " trials: " + std::to_string(trials) +
                              " passed, 0 failed"),
              std::string::npos)
        << run.output;
}

TEST(InterruptTrials, ExampleJobSurvivesQuitAbortAndSuspend) {
    const std::string dir = fresh_dir("example");
    const std::string t = example_template(dir, SHORT_LIMIT);
    RUN run = interrupt(dir, {"--interrupt", "20", "--template", t, "--slot", dir + "\\slots",
                              "--kinds", "quit,abort,suspend", "--parallel", "5", "--seed", "2026"});
    expect_all_passed(run, 20);
}

// Needs the job's processes contained: a hard-killed wrapper's task must die with it.
TEST(InterruptTrials, ExampleJobSurvivesEveryKindOfInterruption) {
    const std::string dir = fresh_dir("example_all");
    const std::string t = example_template(dir, LONGER_LIMIT);
    RUN run = interrupt(dir, {"--interrupt", "20", "--template", t, "--slot", dir + "\\slots",
                              "--parallel", "5", "--seed", "2026"});
    expect_all_passed(run, 20);
}

// Needs the job's processes contained, like the test above, and shows it plainly: the task runs
// for seconds, so one left by its hard-killed wrapper is still at work when the run is judged.
TEST(InterruptTrials, SoundJobSurvivesHardKills) {
    const std::string dir = fresh_dir("sound");
    const std::string t = make_template(
        dir, resume_job("sound --output out.txt --checkpoint state.chk --steps 10 --step-seconds 0.5"),
        {"resume_app.exe"});
    RUN run = interrupt(dir, {"--interrupt", "8", "--template", t, "--slot", dir + "\\slots",
                              "--kinds", "kill", "--parallel", "8", "--seed", "7"});
    expect_all_passed(run, 8);
}

TEST(InterruptTrials, BrokenJobsAreCaughtWithTheFirstDifference) {
    struct CASE {
        const char* name;
        const char* words;
        const char* difference;
    } cases[] = {
        // The repeated header takes the place of the result line.
        {"header", "header-on-start --output out.txt --checkpoint state.chk --steps 8 "
                   "--step-seconds 0.3",
         "FAILED: out.txt: line 2 differs: \"sum of 8 steps\", reference \"sum 8140\""},
        // A step recorded before it is done is skipped after a stop, so the sum comes out short.
        {"progress", "progress-first --output out.txt --checkpoint state.chk --steps 8 "
                     "--step-seconds 0.05 --window 0.25",
         "FAILED: out.txt: line 1 differs: \"sum "},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = fresh_dir(c.name);
        const std::string t = make_template(dir, resume_job(c.words), {"resume_app.exe"});
        RUN run = interrupt(dir, {"--interrupt", "8", "--template", t, "--slot", dir + "\\slots",
                                  "--kinds", "quit,abort", "--parallel", "4", "--seed", "1"});
        EXPECT_EQ(run.status, 1u) << run.output;
        EXPECT_FALSE(lines_with(run.output, c.difference).empty()) << run.output;
        EXPECT_NE(run.output.find(" failed; repeat one alone"), std::string::npos) << run.output;
    }
}

TEST(InterruptTrials, SeedGivesTheSameScheduleAgainstTheSameReference) {
    const std::string dir = fresh_dir("seed");
    const std::string t = make_template(
        dir, resume_job("header-on-start --output out.txt --checkpoint state.chk --steps 2 "
                        "--step-seconds 0.1"),
        {"resume_app.exe"});
    const std::string reference = dir + "\\first\\reference";
    RUN first = interrupt(dir, {"--interrupt", "1", "--template", t, "--slot", dir + "\\first",
                                "--kinds", "suspend", "--max-restarts", "1"});
    ASSERT_TRUE(fs::exists(reference + "\\vorna_finish_called")) << first.output;

    auto trials = [&](const std::string& name, const char* count, const char* seed) {
        const std::string events = dir + "\\" + name + ".json";
        interrupt(dir, {"--interrupt", count, "--seed", seed, "--template", t, "--reference",
                        reference, "--slot", dir + "\\" + name, "--events", events,
                        "--kinds", "quit,abort", "--max-restarts", "2", "--parallel", "3"});
        return schedules(events);
    };
    std::vector<std::string> a = trials("a", "3", "41"), b = trials("b", "3", "41"),
                             alone = trials("alone", "1", "43");
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], a[1]);
    // Trial i of seed S is trial 0 of seed S + i.
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], a[2]);
}

}  // namespace
