// vorna_slot --interrupt as a project developer runs it: a slot template, the real wrapper,
// and the verdicts on standard output.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// The example job counts primes below 1e10, seconds of work (10 to 30); its templates here
// count below a limit that takes about a second, so twenty trials fit a test's budget, or a few seconds where
// a task outliving its killed wrapper must still be running when the run is judged.
constexpr const char* EXAMPLE_LIMIT = "--limit 10000000000";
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

// The words of a command line as a POSIX shell takes them, which is how vorna_slot prints it
// under Wine: blanks between words, single quotes around a word that needs them, a backslash
// outside them escaping the next character.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\'') {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == '\'') {
            quoted = any = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            any = true;
        } else if (c == ' ' || c == '\r') {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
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
        size_t index = std::stoul(line.substr(t)) - 1;  // trials count from 1
        size_t d = line.find("\"draw\":") + 7;
        size_t s = line.find("\"schedule\":\"") + 12;
        // "draw N: schedule": a trial whose interruptions all came after the job had finished
        // was drawn again, which depends on the machine's speed, not on the seed.
        if (index < found.size())
            found[index] = "draw " + std::to_string(std::stoul(line.substr(d))) + ": " +
                           line.substr(s, line.find('"', s) - s);
        count = std::max(count, index + 1);
    }
    found.resize(count);
    return found;
}

void expect_all_passed(const RUN& run, int trials) {
    EXPECT_EQ(run.status, 0u) << run.output;
    EXPECT_EQ(lines_with(run.output, "  passed").size(), static_cast<size_t>(trials)) << run.output;
    EXPECT_NE(run.output.find(std::to_string(trials) + (trials == 1 ? " trial: " : " trials: ") +
                              std::to_string(trials) + " passed, 0 failed"),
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
        // The repeated header takes the place of the result line. The steps are long enough
        // that the task, not the wrapper's start or its finish, fills most of the run, so the
        // random stops land in it even on a loaded machine.
        {"header", "header-on-start --output out.txt --checkpoint state.chk --steps 8 "
                   "--step-seconds 0.8",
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
        // The repeat line runs as printed and fails the same way. It repeats the schedule, not
        // the machine's speed: a stop drawn for the task's first moments may land before the
        // task has started, so the repeat is given three runs to show the fault.
        const std::vector<std::string> repeat = lines_with(run.output, " alone: ");
        ASSERT_FALSE(repeat.empty()) << run.output;
        std::vector<std::string> words = split_words(repeat[0].substr(repeat[0].find(" alone: ") + 8));
        ASSERT_GT(words.size(), 2u) << repeat[0];
        // Under Wine the line names it, for the shell; this test runs inside Wine already.
        ASSERT_EQ(words[0], "wine") << repeat[0];
        words.erase(words.begin());
        const std::string seed = words[std::find(words.begin(), words.end(), "--seed") - words.begin() + 1];
        const std::string program = words[0];
        words.erase(words.begin());
        const std::string out_path = dir + "\\repeat.out";
        std::string again;
        for (int attempt = 0; attempt < 3; ++attempt) {
            DWORD status = run_to_file(program, quoted_arguments(words), dir.c_str(), out_path, 120000);
            again = read_file(out_path);
            ASSERT_FALSE(lines_with(again, "trial 1  seed " + seed + "  ").empty()) << again;
            if (again.find("1 trial: 1 passed, 0 failed") != std::string::npos) continue;
            EXPECT_EQ(status, 1u) << repeat[0] << "\n"
                                  << again;
            break;
        }
        EXPECT_FALSE(lines_with(again, c.difference).empty()) << again;
        EXPECT_NE(again.find("1 trial: 0 passed, 1 failed"), std::string::npos) << again;
    }
}

// One numbering from 1 in the output, the events and the folders; each trial line with what
// happened in each run and when each interruption was sent, as the events have it.
TEST(InterruptTrials, NumberingAndReportOnTheExampleJob) {
    const std::string dir = fresh_dir("numbering");
    const std::string t = example_template(dir, SHORT_LIMIT);
    const std::string events = dir + "\\events.json";
    RUN run = interrupt(dir, {"--interrupt", "3", "--template", t, "--slot", dir + "\\slots",
                              "--kinds", "quit,kill", "--max-restarts", "1", "--parallel", "3",
                              "--seed", "5", "--events", events});
    expect_all_passed(run, 3);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const std::vector<std::string> line =
            lines_with(run.output, "trial " + std::to_string(n) + "  seed " + std::to_string(4 + n) + "  ");
        ASSERT_EQ(line.size(), 1u) << run.output;
        EXPECT_NE(line[0].find("run 1: "), std::string::npos) << line[0];
        EXPECT_TRUE(fs::is_directory(dir + "\\slots\\trial-" + std::to_string(n)));
        const std::vector<std::string> trial_events =
            lines_with(read_file(events), "\"event\":\"trial\",\"trial\":" + std::to_string(n) + ",");
        EXPECT_EQ(trial_events.size(), 1u) << read_file(events);
        // The first interruption as the events saw it sent, and as the line reports it.
        const std::vector<std::string> sent =
            lines_with(read_file(events), "\"trial\":" + std::to_string(n) + ",\"run\":1,\"kind\":");
        if (sent.empty()) continue;  // the job finished first: "run 1: finished"
        const double at = std::stod(sent[0].substr(sent[0].find("\"t\":") + 4));
        // The events keep the moment to the millisecond, the line to a tenth: a moment such as
        // 4.050 may have been 4.0504 and shown as 4.1.
        const std::string kind = sent[0].find("\"kill\"") != std::string::npos ? "kill" : "quit";
        bool shown = false;
        for (const double edge : {at - 0.0005, at + 0.0005}) {
            char moment[32];
            std::snprintf(moment, sizeof moment, " at %.1f s", edge);
            shown = shown || line[0].find("run 1: " + kind + moment) != std::string::npos;
        }
        EXPECT_TRUE(shown) << line[0] << "\n"
                           << sent[0];
    }
    EXPECT_NE(run.output.find("vorna_slot: 3 trials from seed 5"), std::string::npos) << run.output;
}

// A trial whose interruptions all come after the job has finished tests nothing: it is drawn
// again, and says so. The reference here claims a run of a minute, so every moment drawn for
// the short job lies past its end.
TEST(InterruptTrials, InterruptionsAfterTheFinishAreDrawnAgain) {
    const std::string dir = fresh_dir("late");
    const std::string t = make_template(
        dir, resume_job("sound --output out.txt --checkpoint state.chk --steps 2 --step-seconds 0.1"),
        {"resume_app.exe"});
    RUN first = interrupt(dir, {"--interrupt", "1", "--template", t, "--slot", dir + "\\first",
                                "--kinds", "suspend", "--max-restarts", "1"});
    const std::string reference = dir + "\\first\\reference";
    ASSERT_TRUE(fs::exists(reference + "\\vorna_finish_called")) << first.output;
    fs::last_write_time(reference + "\\vorna_finish_called",
                        fs::last_write_time(reference + "\\init_data.xml") + std::chrono::seconds(600));
    // Seed 3's three draws each begin after the first 30 s of the ten minutes.
    RUN run = interrupt(dir, {"--interrupt", "1", "--template", t, "--reference", reference,
                              "--slot", dir + "\\late", "--kinds", "quit,abort", "--max-restarts", "1",
                              "--seed", "3"});
    expect_all_passed(run, 1);
    EXPECT_NE(run.output.find("draw 1: run 1: finished; draw 2: run 1: finished; run 1: finished; "
                              "no interruption came before the job had finished, in 3 draws"),
              std::string::npos)
        << run.output;
}

// A trial folder inside the template or around it is refused before anything is made.
TEST(InterruptTrials, SlotFolderNestingTheTemplateIsBadUsage) {
    const std::string dir = fresh_dir("nesting");
    const std::string t = make_template(dir, resume_job("sound --output out.txt --steps 1"), {});
    for (const std::string& slot : {t + "\\trials", dir}) {
        SCOPED_TRACE(slot);
        RUN run = interrupt(dir, {"--interrupt", "1", "--template", t, "--slot", slot});
        EXPECT_EQ(run.status, 2u) << run.output;
        EXPECT_FALSE(fs::exists(t + "\\trials"));
        EXPECT_FALSE(fs::exists(dir + "\\reference"));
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
    // The same draw of the same seed is the same schedule.
    auto expect_same = [](const std::string& x, const std::string& y) {
        if (x.substr(0, x.find(':')) == y.substr(0, y.find(':'))) EXPECT_EQ(x, y);
    };
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    for (size_t i = 0; i < a.size(); ++i) expect_same(a[i], b[i]);
    EXPECT_NE(a[0], a[1]);
    // Trial 3 of seed 41 is trial 1 of seed 43.
    ASSERT_EQ(alone.size(), 1u);
    expect_same(alone[0], a[2]);
}

}  // namespace
