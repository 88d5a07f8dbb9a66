// The slot template copy and the output comparison of the interruption trials.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "archives/zipkit/zipkit.h"
#include "tools/slot/slot_compare.h"
#include "tools/slot/slot_template.h"

namespace fs = std::filesystem;

namespace {

using FILES = std::map<std::string, std::string>;

// Removes what an earlier run left before creating the directory, so calling it again with the
// same name, as the loops below do for each row, starts from nothing. Tests need different names
// to keep apart.
fs::path fresh(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / "vorna_slot_outputs_test" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Adds to or overwrites what is there and removes nothing. An empty map writes nothing at all, and
// then not even the directory is created.
void write_files(const fs::path& dir, const FILES& files) {
    for (const auto& [name, text] : files) {
        fs::create_directories((dir / name).parent_path());
        // Binary mode keeps "\n" and "\r\n" as given, which the byte counts and line comparisons
        // depend on. The unnamed stream is closed at the end of the statement, so the file is
        // complete before anyone reads it.
        std::ofstream(dir / name, std::ios::binary) << text;
    }
}

// An archive of `members` (name to content) whose members carry the given modification time.
void write_archive(const fs::path& path, const FILES& members, int64_t age_seconds) {
    // The members are first written to a folder beside the archive, which is removed again at the
    // end so that it does not count among the files of the compared directory.
    fs::path staging = path.string() + ".members";
    fs::remove_all(staging);
    write_files(staging, members);
    std::vector<std::string> names;
    for (const auto& [name, text] : members) {
        fs::path p = staging / name;
        // The time is set by hand so that two archives with equal members still differ in their
        // stored times.
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        names.push_back(p.string());
    }
    ZIP_FAILURE failure;
    // A fatal assertion returns from this helper alone, not from the test that called it.
    ASSERT_EQ(zipkit_pack(path.string(), names, ZIP_PACK_OPTIONS{}, failure), 0) << failure.text;
    fs::remove_all(staging);
}

TEST(SlotTemplate, FreshCopyIsExactAndForgetsTheEarlierRun) {
    fs::path root = fresh("copy");
    // The template holds a file at the top, files in folders and an empty file, because each of
    // these has to arrive in the copy.
    write_files(root / "template", {{"job.xml", "<job_desc/>"}, {"bin/app.exe", "MZ"}, {"in/a.dat", ""}});
    const std::string slot = (root / "slot").string();
    std::string error;
    ASSERT_TRUE(copy_slot_template((root / "template").string(), slot, error)) << error;
    // Plays the earlier run: one file that the template does not have and one whose content has
    // changed. The second copy must remove the first and restore the other.
    write_files(slot, {{"left_over.txt", "x"}, {"job.xml", "changed"}});
    ASSERT_TRUE(copy_slot_template((root / "template").string(), slot, error)) << error;
    // The listing gives paths relative to the slot, sorted, with forward slashes and without
    // entries for the folders themselves. The test compares it in full, so a leftover would show.
    EXPECT_EQ(list_slot_files(slot), (std::vector<std::string>{"bin/app.exe", "in/a.dat", "job.xml"}));
    std::ifstream job(fs::path(slot) / "job.xml");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(job), {}), "<job_desc/>");
}

TEST(SlotTemplate, RefusesWhatCannotBeCopied) {
    fs::path root = fresh("refuse");
    write_files(root / "template", {{"job.xml", "x"}});
    std::string error;
    // Inside its own template the copy would copy itself without end.
    EXPECT_FALSE(copy_slot_template((root / "template").string(), (root / "template" / "trial").string(), error));
    // The word is looked for because a refusal for another reason, such as a failed copy, would
    // also return false.
    EXPECT_NE(error.find("inside"), std::string::npos) << error;
    // Around it, removing the earlier slot would remove the template.
    EXPECT_FALSE(copy_slot_template((root / "template").string(), root.string(), error));
    // The refusal has to come before anything is removed, so the template must still be complete.
    EXPECT_EQ(list_slot_files((root / "template").string()), (std::vector<std::string>{"job.xml"}));
    // Cleared so that the check below sees the message of this call and not that of the previous
    // refusal.
    error.clear();
    EXPECT_FALSE(copy_slot_template((root / "missing").string(), (root / "slot").string(), error));
    EXPECT_FALSE(error.empty());
}

// One comparison: the files of both directories and how the joined report must begin. The start is
// enough where the remainder would only repeat sizes.
struct COMPARE_CASE {
    const char* name;
    FILES reference;
    FILES trial;
    const char* difference;  // the start of the report, "" for none
};

// Puts "; " between the lines and gives an empty string for no differences, which lets one row
// describe either outcome.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "; ") + l;
    return text;
}

TEST(SlotCompare, EachDifferenceNamesFileAndLine) {
    const COMPARE_CASE cases[] = {
        {"same", {{"out.txt", "a\nb\n"}}, {{"out.txt", "a\nb\n"}}, ""},
        {"missing", {{"out.txt", "a\n"}}, {}, "out.txt: missing"},
        {"duplicated line", {{"out.txt", "a\nb\n"}}, {{"out.txt", "a\nb\nb\n"}}, "out.txt: line 3 is one too many: \"b\" (6 bytes, reference 4)"},
        {"changed line", {{"out.txt", "a\nb\n"}}, {{"out.txt", "a\nc\n"}}, "out.txt: line 2 differs: \"c\", reference \"b\""},
        {"line lost", {{"out.txt", "a\r\nb\r\n"}}, {{"out.txt", "a\r\n"}}, "out.txt: line 2 is missing: \"b\""},
        {"binary", {{"out.bin", std::string("\x01\x02\x03", 3)}}, {{"out.bin", std::string("\x01\x02\x04", 3)}}, "out.bin: differs from byte 2"},
        {"first in name order", {{"a.txt", "1"}, {"b.txt", "1"}}, {{"a.txt", "2"}}, "a.txt: line 1 differs"},
        {"in a folder", {{"res/x.txt", "1"}}, {{"res/x.txt", "2"}}, "res/x.txt: line 1 differs"},
        // The template's files are inputs, bookkeeping differs by design, and only the
        // reference's outputs are looked for.
        {"input changed", {{"job.xml", "a"}}, {{"job.xml", "b"}}, ""},
        {"bookkeeping", {{"stderr.txt", "a"}, {"state.chk", "1"}}, {{"stderr.txt", "b"}}, ""},
        {"ignored", {{"run.log", "a"}, {"out.txt", "x"}}, {{"run.log", "b"}, {"out.txt", "x"}}, ""},
        {"ignore is a pattern, not a name", {{"run.log.txt", "a"}}, {{"run.log.txt", "b"}}, "run.log.txt: line 1 differs"},
        {"extra file", {{"out.txt", "x"}}, {{"out.txt", "x"}, {"more.txt", "y"}}, ""},
        {"every differing file", {{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}}, {{"a.txt", "0"}, {"c.txt", "3"}}, "a.txt: line 1 differs: \"0\", reference \"1\" (1 bytes, reference 1); b.txt: missing"},
    };
    NAME_PATTERNS ignore;
    std::string error;
    // The "$" ties the pattern to the end of the name, which is why run.log is left out while
    // run.log.txt is still compared.
    ASSERT_TRUE(ignore.add("\\.log$", error)) << error;
    for (const COMPARE_CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = fresh("compare");
        write_files(root / "reference", c.reference);
        // In the row without trial files this creates no trial directory, so the comparison must
        // report the file as missing there too.
        write_files(root / "trial", c.trial);
        OUTPUT_RULES rules;
        // Inputs and bookkeeping are both left out of the comparison, the first because they came
        // with the template, the second because their content depends on how often the job was
        // interrupted.
        rules.inputs = {"job.xml"};
        rules.bookkeeping = {"stderr.txt", "state.chk"};
        // The rules hold a pointer, so the patterns must live as long as the rules are used.
        rules.ignore = &ignore;
        std::string d = joined(output_differences((root / "reference").string(), (root / "trial").string(), rules));
        EXPECT_EQ(d.substr(0, std::string(c.difference).size()), c.difference) << d;
        // An empty expected start matches any report, so the check above would pass for a row that
        // expects no difference. This one closes that gap.
        EXPECT_EQ(d.empty(), std::string(c.difference).empty()) << d;
    }
}

TEST(SlotCompare, ArchivesAreComparedByMembersNotBytes) {
    // Each trial archive is compared with a.txt "alpha", b.txt "beta" and x.log "1". "alphA" has
    // the same 5 bytes as "alpha", so only the checksum can tell them apart, while "beta\nbeta" is
    // found by its size, 9 against 4. An extra member counts as a difference, unlike an extra file
    // in a directory. The rows without x.log show that an ignored member may also be absent.
    struct CASE {
        const char* name;
        FILES trial;  // against a, b and the ignored log
        const char* difference;
    } cases[] = {
        {"same members, other times", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"x.log", "1"}}, ""},
        {"ignored member differs", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"x.log", "22"}}, ""},
        {"member content", {{"a.txt", "alphA"}, {"b.txt", "beta"}}, "results.zip: member a.txt has CRC "},
        {"member size", {{"a.txt", "alpha"}, {"b.txt", "beta\nbeta"}}, "results.zip: member b.txt has 9 bytes, reference 4"},
        {"member missing", {{"a.txt", "alpha"}}, "results.zip: member b.txt missing"},
        {"member extra", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", ""}}, "results.zip: member c.txt is one too many"},
    };
    NAME_PATTERNS ignore;
    std::string error;
    ASSERT_TRUE(ignore.add("\\.log$", error)) << error;
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path root = fresh("archive");
        fs::create_directories(root / "reference");
        fs::create_directories(root / "trial");
        // The reference members are an hour old and those of the trial a minute, so the archives
        // cannot be equal byte for byte even when the members are.
        write_archive(root / "reference" / "results.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"x.log", "1"}}, 3600);
        write_archive(root / "trial" / "results.zip", c.trial, 60);
        OUTPUT_RULES rules;
        // Naming the file here is what makes it compared by members; other files are compared by
        // their content.
        rules.archives = {"results.zip"};
        rules.ignore = &ignore;
        std::string d = joined(output_differences((root / "reference").string(), (root / "trial").string(), rules));
        EXPECT_EQ(d.substr(0, std::string(c.difference).size()), c.difference) << d;
        EXPECT_EQ(d.empty(), std::string(c.difference).empty()) << d;
    }

    // A damaged archive is a difference of its own.
    fs::path root = fresh("damaged");
    write_archive(root / "reference.zip", {{"a.txt", "alpha"}}, 0);
    fs::create_directories(root / "reference");
    fs::rename(root / "reference.zip", root / "reference" / "results.zip");
    // The content begins with the letters of a zip file but has no archive behind them, so opening
    // it must fail and be reported instead of passing as an archive without members.
    write_files(root / "trial", {{"results.zip", "PK not really"}});
    OUTPUT_RULES rules;
    rules.archives = {"results.zip"};
    std::string d = joined(output_differences((root / "reference").string(), (root / "trial").string(), rules));
    // Searching backwards from position 0 can match at the start alone, so this tests how the
    // report begins.
    EXPECT_EQ(d.rfind("results.zip: not a readable archive", 0), 0u) << d;
}

TEST(SlotCompare, JobNamesItsBookkeepingAndArchive) {
    fs::path root = fresh("job");
    // The job mixes what the rules must tell apart: two tasks and a daemon, an output archive and
    // an input archive, and file names written with a backslash and with a leading "./".
    write_files(root, {{"job.xml",
                        "<job_desc>\n"
                        "  <task><application>a.exe</application>\n"
                        "    <checkpoint_filename>state\\a.chk</checkpoint_filename>\n"
                        "    <fraction_done_filename>./a.fraction</fraction_done_filename></task>\n"
                        "  <task><application>b.exe</application></task>\n"
                        "  <daemon><application>d.exe</application></daemon>\n"
                        "  <zip_output><zipfilename>results.zip</zipfilename>\n"
                        "    <filename>^out</filename></zip_output>\n"
                        "  <unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n"
                        "</job_desc>\n"},
                       {"a.exe", "MZ"}});
    // job.xml a link file, as in a client's slot; the input archive's members are inputs.
    fs::create_directories(root / "project");
    fs::rename(root / "job.xml", root / "project" / "job_1.xml");
    // From here job.xml holds just the link, and the description has to be read from the file it
    // points to.
    write_files(root, {{"job.xml", "<soft_link>project/job_1.xml</soft_link>\n"}});
    write_archive(root / "in.zip", {{"params.txt", "n=4"}}, 0);
    OUTPUT_RULES rules;
    int ntasks = 0;
    std::string error;
    ASSERT_TRUE(job_output_rules(root.string(), rules, ntasks, error)) << error;
    // The daemon is not counted as a task.
    EXPECT_EQ(ntasks, 2);
    // Inputs are the files found in the directory, so b.exe and d.exe, which are named in the job
    // but not present, do not appear. The link and its target are both listed, and params.txt
    // comes from inside in.zip.
    EXPECT_EQ(rules.inputs, (std::vector<std::string>{"a.exe", "in.zip", "job.xml",
                                                      "project/job_1.xml", "params.txt"}));
    EXPECT_EQ(rules.archives, (std::vector<std::string>{"results.zip"}));
    // The names from the job are normalised, "state\a.chk" to "state/a.chk" and "./a.fraction" to
    // "a.fraction", so that they match the form in which files are listed. The other two are not
    // in the job and are added for any job.
    for (const char* name : {"state/a.chk", "a.fraction", "wrapper_checkpoint.txt", "stderr.txt"})
        EXPECT_NE(std::find(rules.bookkeeping.begin(), rules.bookkeeping.end(), name), rules.bookkeeping.end())
            << name;

    // Replaces the link's target with a description that is cut off; job.xml itself stays as it
    // was.
    write_files(root / "project", {{"job_1.xml", "<job_desc><task>"}});
    EXPECT_FALSE(job_output_rules(root.string(), rules, ntasks, error));
    // The error number must appear in the text, not just the failure.
    EXPECT_NE(error.find("-112"), std::string::npos) << error;
    EXPECT_FALSE(job_output_rules((root / "none").string(), rules, ntasks, error));
}

}  // namespace
