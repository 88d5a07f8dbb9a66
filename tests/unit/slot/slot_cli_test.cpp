/*
 * Checks how a word list from the command line becomes a SLOT_CLI, or a refusal with status 2 and
 * a reason. The tests hand their words to parse, which passes them to parse_slot_command_line, and
 * then read the fields that were filled in. The result covers several ways to run: a plain program
 * run, a help or print request, a check of a directory, and interruption trials. Options that
 * belong to one way are refused in another. A fresh SLOT_CLI is used for each parse, so defaults
 * and given values cannot mix.
 */
#include <gtest/gtest.h>

#include "tools/slot/slot_cli.h"

namespace {

// Takes the words by value so that a test can write them as a braced list. The status comes back
// unchanged: 0 for an accepted line, 2 for bad usage, with the reason in error.
int parse(std::vector<std::string> args, SLOT_CLI& cli, std::string& error) {
    return parse_slot_command_line(args, cli, error);
}

TEST(SlotCommandLine, FullRunReadsEveryOption) {
    SLOT_CLI cli;
    std::string error;
    // Mixes both spellings of a value, "--at 5:suspend" as two words and "--at=20:quit" as one,
    // since both must reach the same option.
    ASSERT_EQ(parse({"--slot", "s1", "--comm-obj-name=abc", "--project-dir", "p", "--wu-cpu-time",
                     "12.5", "--checkpoint-period", "60", "--fraction-done-start", "0.2",
                     "--fraction-done-end", "0.6", "--client-pid", "none", "--heartbeat-period",
                     "0.5", "--at", "5:suspend", "--at", "8:resume", "--at=20:quit", "--at",
                     "1.5:text:<x/>", "--events", "ev.json", "--timeout", "30", "--local-segment",
                     "app.exe", "--not-ours", "b c"},
                    cli, error),
              0)
        << error;
    const SLOT_OPTIONS& o = cli.options;
    EXPECT_EQ(o.slot_dir, "s1");
    EXPECT_EQ(o.comm_obj_name, "abc");
    // The project directory, CPU time, checkpoint period and fractions are read through a
    // dereference because they can be absent. This command line gives them all, so there is a
    // value behind each.
    EXPECT_EQ(*o.project_dir, "p");
    EXPECT_DOUBLE_EQ(*o.wu_cpu_time, 12.5);
    EXPECT_DOUBLE_EQ(*o.checkpoint_period, 60);
    EXPECT_DOUBLE_EQ(*o.fraction_done_start, 0.2);
    EXPECT_DOUBLE_EQ(*o.fraction_done_end, 0.6);
    EXPECT_EQ(o.client_pid_mode, CLIENT_PID_MODE::none);
    EXPECT_DOUBLE_EQ(o.heartbeat_period, 0.5);
    // An assertion rather than an expectation, because the lines below index into the schedule and
    // must not run on a shorter one.
    ASSERT_EQ(o.schedule.size(), 4u);
    EXPECT_DOUBLE_EQ(o.schedule[0].at, 5);
    EXPECT_EQ(o.schedule[0].text, "<suspend/>");
    EXPECT_EQ(o.schedule[2].text, "<quit/>");
    // The schedule keeps the order of the command line and is not sorted by time: 1.5 was given
    // last and stays at index 3, behind 5, 8 and 20. After "text:" the remainder is the message as
    // written, with no tag built around it.
    EXPECT_DOUBLE_EQ(o.schedule[3].at, 1.5);
    EXPECT_EQ(o.schedule[3].text, "<x/>");
    EXPECT_EQ(cli.events_file, "ev.json");
    EXPECT_DOUBLE_EQ(o.timeout, 30);
    EXPECT_FALSE(o.global_segment);
    // Options after the program belong to the program.
    EXPECT_EQ(o.program, "app.exe");
    // "b c" stays one argument with its space, and "--not-ours" is not refused as an unknown
    // option because it stands after the program.
    EXPECT_EQ(o.args, (std::vector<std::string>{"--not-ours", "b c"}));
}

TEST(SlotCommandLine, DefaultsAndSeparator) {
    SLOT_CLI cli;
    std::string error;
    // "--" ends the options, so a program whose own name begins with dashes can still be started.
    // Without it such a word would be read as an option.
    ASSERT_EQ(parse({"--", "--odd-name.exe", "x"}, cli, error), 0) << error;
    EXPECT_EQ(cli.options.program, "--odd-name.exe");
    EXPECT_TRUE(cli.options.write_init_data);
    EXPECT_EQ(cli.options.client_pid_mode, CLIENT_PID_MODE::own);
    EXPECT_DOUBLE_EQ(cli.options.heartbeat_period, 1.0);
    EXPECT_TRUE(cli.options.global_segment);

    SLOT_CLI given;
    // This line and the two below it turn the defaults round: a numeric --client-pid switches the
    // mode from own to given and stores 4242 beside it.
    ASSERT_EQ(parse({"--client-pid", "4242", "--no-heartbeat", "--no-init-data", "a"}, given, error), 0);
    EXPECT_EQ(given.options.client_pid_mode, CLIENT_PID_MODE::given);
    EXPECT_EQ(given.options.client_pid, 4242);
    // A period of zero or less is how the options say that no heartbeat is sent. The user has to
    // ask for that with --no-heartbeat, since "--heartbeat-period 0" is refused as bad usage.
    EXPECT_LE(given.options.heartbeat_period, 0);
    EXPECT_FALSE(given.options.write_init_data);

    SLOT_CLI help;
    // Help is accepted without a program, although an empty command line is an error.
    EXPECT_EQ(parse({"--help"}, help, error), 0);
    EXPECT_TRUE(help.help);
    SLOT_CLI short_help;
    EXPECT_EQ(parse({"-h"}, short_help, error), 0);
    EXPECT_TRUE(short_help.help);
    SLOT_CLI print;
    // Printing the init data is complete in itself too; a program named after it is refused.
    EXPECT_EQ(parse({"--print-init-data", "f.xml"}, print, error), 0);
    EXPECT_EQ(print.print_init_data, "f.xml");
}

TEST(SlotCommandLine, BadUsageIsStatusTwoWithAReason) {
    // The rows run from general mistakes to mistakes of one mode: missing or unknown words,
    // malformed or out-of-range values, contradictory pairs, then --check and --interrupt. Several
    // sit just beyond a limit: a timeout of 0, 65 parallel trials, a seed of 18446744073709551616,
    // which is 2^64 and one more than 64 bits hold. "1e999" overflows a double and "nan" is no
    // usable time, so both are refused although a number parser may accept their form.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--slot"},
        {"--bogus", "a"},
        {"--at", "5", "a"},
        {"--at", "x:quit", "a"},
        {"--at", "-1:quit", "a"},
        {"--at", "5:dance", "a"},
        {"--timeout", "0", "a"},
        {"--timeout", "nan", "a"},
        {"--heartbeat-period", "0", "a"},
        {"--wu-cpu-time", "-3", "a"},
        {"--checkpoint-period", "1e999", "a"},
        {"--fraction-done-end", "half", "a"},
        {"--client-pid", "0", "a"},
        {"--client-pid", "12ab", "a"},
        {"--comm-obj-name", "a\\b", "a"},
        {"--comm-obj-name", std::string(245, 'n'), "a"},
        {"--no-heartbeat=1", "a"},
        {"--init-data", "f", "--no-init-data", "a"},
        {"--print-init-data", "f", "app.exe"},
        {"-q", "app.exe"},
        {"--check", "a", "b"},
        {"--check", "--nthreads", "0"},
        {"--check", "--nthreads", "2.5"},
        {"--check=1"},
        {"--interrupt", "3", "w.exe"},
        {"--interrupt", "0", "--template", "t", "w.exe"},
        {"--interrupt", "2x", "--template", "t", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--at", "1:quit", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--kinds", "quit,nap", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--kinds", "quit,quit", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--kinds", "", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--seed", "-1", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--seed", "18446744073709551616", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--max-restarts", "0", "w.exe"},
        {"--interrupt", "3", "--template", "t", "--parallel", "65", "w.exe"},
        {"--template", "t", "w.exe"},
        {"--seed", "4", "w.exe"},
        {"--ignore", "x", "w.exe"},
        {"--strict", "w.exe"},
        {"--nthreads", "2", "w.exe"},
        {"--strict", "--interrupt", "3", "--template", "t", "w.exe"},
    };
    for (const auto& c : cases) {
        SLOT_CLI cli;
        std::string error;
        std::string joined;
        // The words are joined so that a failing row can be recognised in the test output.
        for (const auto& w : c) joined += w + " ";
        EXPECT_EQ(parse(c, cli, error), 2) << joined;
        // The status alone would leave the user guessing, so a refusal has to fill in error as
        // well.
        EXPECT_FALSE(error.empty()) << joined;
    }
}

TEST(SlotCommandLine, CheckTakesTheSlotOrOneDirectory) {
    SLOT_CLI cli;
    std::string error;
    // With no directory after --check, the one given by --slot is checked. --nthreads and --strict
    // are accepted here because --check is present; without it they are bad usage.
    ASSERT_EQ(parse({"--slot", "s", "--check", "--nthreads", "4", "--strict"}, cli, error), 0)
        << error;
    EXPECT_TRUE(cli.check);
    EXPECT_EQ(cli.check_options.dir, "s");
    EXPECT_EQ(cli.check_options.nthreads, 4);
    EXPECT_TRUE(cli.check_options.strict);
    EXPECT_FALSE(cli.check_options.project_dir.has_value());

    SLOT_CLI other;
    // Here the directory is a plain word after the options and takes the place that --slot filled
    // above.
    ASSERT_EQ(parse({"--check", "--project-dir", "p", "examples"}, other, error), 0) << error;
    EXPECT_EQ(other.check_options.dir, "examples");
    EXPECT_EQ(other.check_options.project_dir.value_or(""), "p");
}

TEST(SlotCommandLine, InterruptTrialsReadTheirOptions) {
    SLOT_CLI cli;
    std::string error;
    // The seed is 2^64 - 1, the largest value that fits, so a parser going through a signed or
    // floating type would fail here.
    ASSERT_EQ(parse({"--interrupt=20", "--template", "tpl", "--reference", "ref", "--seed",
                     "18446744073709551615", "--kinds", "kill,quit", "--max-restarts", "5",
                     "--ignore", "\\.log$", "--ignore=^tmp/", "--parallel", "4", "--slot", "w",
                     "wrapper.exe", "--nthreads", "2"},
                    cli, error),
              0)
        << error;
    const INTERRUPT_CLI& t = cli.interrupt;
    EXPECT_EQ(t.trials, 20);
    EXPECT_EQ(t.template_dir, "tpl");
    EXPECT_EQ(t.reference_dir, "ref");
    EXPECT_TRUE(t.seed_given);
    EXPECT_EQ(t.seed, 18446744073709551615ull);
    // The kinds are kept in the order in which the list names them.
    EXPECT_EQ(t.kinds, (std::vector<INTERRUPT_KIND>{INTERRUPT_KIND::kill, INTERRUPT_KIND::quit}));
    EXPECT_EQ(t.max_restarts, 5);
    // A repeated --ignore adds a pattern instead of replacing the earlier one, in either spelling.
    EXPECT_EQ(t.ignore, (std::vector<std::string>{"\\.log$", "^tmp/"}));
    EXPECT_EQ(t.parallel, 4);
    EXPECT_EQ(cli.options.slot_dir, "w");
    EXPECT_EQ(cli.options.program, "wrapper.exe");
    // The same "--nthreads 2" in front of the program would be refused, because this is no --check
    // run. Behind the program it is handed on untouched.
    EXPECT_EQ(cli.options.args, (std::vector<std::string>{"--nthreads", "2"}));

    // Without --interrupt a run is a plain one, and the trials' defaults are all four kinds.
    SLOT_CLI plain;
    ASSERT_EQ(parse({"app.exe"}, plain, error), 0) << error;
    // Zero trials marks a plain run, which is why "--interrupt 0" cannot be accepted from the
    // user.
    EXPECT_EQ(plain.interrupt.trials, 0);
    EXPECT_EQ(plain.interrupt.kinds.size(), 4u);
    EXPECT_FALSE(plain.interrupt.seed_given);

    SLOT_CLI zero;
    ASSERT_EQ(parse({"--interrupt", "1", "--template", "t", "--seed", "0", "w.exe"}, zero, error), 0);
    // Seed 0 is a legal choice, so seed_given and not the value tells a chosen seed from none.
    EXPECT_TRUE(zero.interrupt.seed_given);
    EXPECT_EQ(zero.interrupt.seed, 0u);
}

TEST(SlotCommandLine, UsageNamesEveryOption) {
    std::string usage = slot_usage_text();
    // The option names are searched as substrings of the whole text, and a failure prints the name
    // that was not found.
    for (const char* o : {"--slot", "--init-data", "--no-init-data", "--comm-obj-name", "--project-dir",
                          "--wu-cpu-time", "--checkpoint-period", "--fraction-done-start",
                          "--fraction-done-end", "--client-pid", "--local-segment",
                          "--heartbeat-period", "--no-heartbeat", "--at", "--events", "--timeout",
                          "--quiet", "--print-init-data", "--check", "--nthreads", "--strict",
                          "--help", "--version", "--interrupt", "--template", "--reference",
                          "--seed", "--kinds", "--max-restarts", "--ignore", "--parallel"})
        EXPECT_NE(usage.find(o), std::string::npos) << o;
}

}  // namespace
