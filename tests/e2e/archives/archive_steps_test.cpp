// The archive steps in a slot directory of their own, as the wrapper runs them: inputs unpacked
// once, the initial list written once, outputs chosen by pattern and packed once.
#include "archives/archive_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "archives/pattern.h"
#include "support/filesys.h"
#include "tests/common/background_calls.h"
#include "tests/common/zip_files.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct PATTERNS {
    std::vector<COMPILED_PATTERN*> compiled;
    explicit PATTERNS(std::initializer_list<const char*> texts) {
        for (const char* t : texts) {
            COMPILED_PATTERN* p = nullptr;
            EXPECT_EQ(re_comp_w(&p, t), 0) << t;
            compiled.push_back(p);
        }
    }
    ~PATTERNS() {
        for (COMPILED_PATTERN* p : compiled) free(p);
    }
};

// The test's directory holds the slot, made the current directory, and the archives made
// outside it.
class Slot : public SLOT_FIXTURE {
protected:
    void SetUp() override {
        SLOT_FIXTURE::SetUp();
        enter("slot");
    }
    // An archive of the given files, made outside the slot.
    std::string make_archive(const std::string& name, const std::map<std::string, std::string>& files) {
        fs::path src = fs::path(dir_) / ("src_" + name);
        ZIP_FILE_LIST list;
        for (const auto& [file, data] : files) {
            write_file(src / file, data);
            list.push_back((src / file).string());
        }
        std::string archive = path(name);
        EXPECT_EQ(vorna_zip(ZIP_OPERATION_PACK, archive, &list), 0);
        return archive;
    }
};
using SlotDeathTest = Slot;

TEST_F(Slot, InputsAreUnpackedOnceAndTheirSlotEntriesDeleted) {
    fs::copy_file(make_archive("in.zip", {{"data.txt", "input data"}, {"params.txt", "p=1"}}), "in.zip");
    // A logical name whose link file points at an archive outside the slot.
    std::string physical = make_archive("linked.zip", {{"linked.txt", "through a link"}});
    write_file("linked_logical.zip", "<soft_link>" + physical + "</soft_link>\n");

    unzip_inputs({"in.zip", "absent.zip", "linked_logical.zip"});
    EXPECT_EQ(read_file("data.txt"), "input data");
    EXPECT_EQ(read_file("params.txt"), "p=1");
    EXPECT_EQ(read_file("linked.txt"), "through a link");
    EXPECT_FALSE(fs::exists("in.zip"));
    EXPECT_FALSE(fs::exists("linked_logical.zip"));
    EXPECT_TRUE(fs::exists(physical)) << "the physical archive is not the slot entry";

    // A restart finds no slot entries and leaves the task's changes alone.
    write_file("data.txt", "changed by the task");
    unzip_inputs({"in.zip", "absent.zip", "linked_logical.zip"});
    EXPECT_EQ(read_file("data.txt"), "changed by the task");
}

TEST_F(SlotDeathTest, AFailedUnpackEndsTheProcessWith1) {
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "bad_crc.zip", "in.zip");
    EXPECT_EXIT(unzip_inputs({"in.zip"}), ::testing::ExitedWithCode(1), "vorna_unzip\\(\\) error: 2\n");
}

// An archive past the disk bound is refused before it writes anything.
TEST_F(SlotDeathTest, AnInputArchivePastTheDiskBoundEndsTheProcessWith1AndWritesNothing) {
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "infozip_deflated.zip", "in.zip");
    EXPECT_EXIT(unzip_inputs({"in.zip"}, 20000), ::testing::ExitedWithCode(1),
                "unzip: in.zip: its members declare 20309 bytes, more than the \\d+ bytes left of the "
                "disk bound of 20000 bytes \\(\\d+ bytes already used\\)\nvorna_unzip\\(\\) error: 50\n");
    EXPECT_FALSE(fs::exists("a.txt"));
    unzip_inputs({"in.zip"}, 1e9);
    EXPECT_TRUE(fs::exists("a.txt"));
}

TEST_F(SlotDeathTest, AnUnreadableInputArchiveEndsTheProcessWith3) {
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "not_a_zip.zip", "in.zip");
    EXPECT_EXIT(unzip_inputs({"in.zip"}), ::testing::ExitedWithCode(3), "");
}

TEST_F(Slot, InitialListHoldsEveryEntryAndReadsBackTrimmed) {
    write_file("a.txt", "a");
    write_file(".hidden", "h");
    fs::create_directory("sub");
    write_initial_file_list();
    EXPECT_FALSE(fs::exists(INITIAL_FILE_LIST_TEMP));
    const std::string text = read_file(INITIAL_FILE_LIST);
    EXPECT_NE(text.find(".hidden\r\n"), std::string::npos) << "text mode: lines end in CR LF";
    std::vector<std::string> names;
    read_initial_file_list(names);
    EXPECT_EQ(sorted(names), (std::vector<std::string>{".hidden", "a.txt", "sub"}));

    write_file(INITIAL_FILE_LIST, " spaced.txt \r\n\r\nplain\n");
    names.clear();
    read_initial_file_list(names);
    EXPECT_EQ(names, (std::vector<std::string>{"spaced.txt", "", "plain"}));

    fs::remove(INITIAL_FILE_LIST);
    names.clear();
    read_initial_file_list(names);
    EXPECT_TRUE(names.empty());
}

TEST_F(SlotDeathTest, AnInitialListThatCannotBeCreatedEndsTheProcessWith1) {
    fs::create_directory(INITIAL_FILE_LIST_TEMP);
    EXPECT_EXIT(write_initial_file_list(), ::testing::ExitedWithCode(1), "failed to create initial_file_list_temp: ");
}

TEST_F(Slot, OutputsAreTheNewNamesThatAPatternMatches) {
    write_file("input.dat", "unpacked input");
    write_initial_file_list();
    for (const char* name : {"output.dat", "layout", "notes.txt", "log.txt", "other.bin"}) write_file(name, name);
    write_file("input.dat", "rewritten input, still not new");

    struct CASE {
        std::initializer_list<const char*> patterns;
        std::vector<std::string> selected;
    } cases[] = {
        {{"out"}, {"layout", "output.dat"}},
        {{"^out"}, {"output.dat"}},
        {{"\\.txt$"}, {"log.txt", "notes.txt"}},
        // Each name once, whichever patterns match it; the list itself is new since it was written.
        {{"^l", "\\.txt$", "_list$"}, {"initial_file_list", "layout", "log.txt", "notes.txt"}},
        {{"^nothing$"}, {}},
    };
    for (const CASE& c : cases) {
        PATTERNS patterns(c.patterns);
        ZIP_FILE_LIST selection;
        collect_output_files(patterns.compiled, selection);
        EXPECT_EQ(sorted(selection), c.selected) << *c.patterns.begin();
    }
}

TEST_F(Slot, OutputsArePackedOnceUnderTheirFinalName) {
    write_initial_file_list();
    write_file("result_1.dat", "first result");
    write_file("result_2.dat", "second result");
    PATTERNS patterns({"^result_"});

    zip_outputs("", patterns.compiled);
    EXPECT_FALSE(fs::exists(OUTPUT_ARCHIVE_TEMP));

    zip_outputs("outputs.zip", patterns.compiled);
    EXPECT_FALSE(fs::exists(OUTPUT_ARCHIVE_TEMP));
    EXPECT_EQ(sorted(members_of("outputs.zip")), (std::vector<std::string>{"result_1.dat", "result_2.dat"}));

    // A restarted job that packed before does not pack again.
    const std::string packed = read_file("outputs.zip");
    write_file("result_3.dat", "late");
    zip_outputs("outputs.zip", patterns.compiled);
    EXPECT_EQ(read_file("outputs.zip"), packed);
}

// Each step runs in background mode on the thread that runs it and leaves it on return, and the
// packer's deflate workers begin in it; nothing else of the job is asked to.
TEST_F(Slot, EachStepRunsInBackgroundModeAndLeavesIt) {
    const std::string input = make_archive("in.zip", {{"input.dat", "unpacked input"}});
    ASSERT_TRUE(fs::copy_file(input, "in.zip"));
    BACKGROUND_CALLS calls;
    unzip_inputs({"in.zip"});
    EXPECT_EQ(calls.of_this_thread(), "+-");
    write_initial_file_list();
    EXPECT_EQ(calls.of_this_thread(), "+-+-");
    // Large enough for every worker to have chunks to deflate.
    write_file("result.dat", std::string(24 << 20, 'r'));
    PATTERNS patterns({"^result"});
    zip_outputs("outputs.zip", patterns.compiled);
    EXPECT_EQ(calls.of_this_thread(), "+-+-+-");
    ASSERT_EQ(members_of("outputs.zip"), std::vector<std::string>{"result.dat"});
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores > 1) EXPECT_EQ(calls.of_other_threads().size(), std::min(cores, 8u));
    for (const auto& worker : calls.of_other_threads()) EXPECT_EQ(worker.second, "+-");
}

// A pattern that takes every new name takes the slot lock too, which the runtime holds open
// while the outputs are packed.
TEST_F(Slot, EveryNewNameIsPackedTheHeldSlotLockIncluded) {
    write_initial_file_list();
    write_file("result.dat", "result");
    EXCLUSIVE_LOCK lock;
    ASSERT_EQ(lock.lock("vorna_lockfile"), 0);
    PATTERNS patterns({"."});
    zip_outputs("outputs.zip", patterns.compiled);
    EXPECT_EQ(sorted(members_of("outputs.zip")),
              (std::vector<std::string>{"initial_file_list", "result.dat", "vorna_lockfile"}));
    lock.unlock("vorna_lockfile");
}

TEST_F(SlotDeathTest, PackingWithNothingSelectedEndsTheProcessWith12) {
    write_initial_file_list();
    PATTERNS patterns({"^no_such_output$"});
    EXPECT_EXIT(zip_outputs("outputs.zip", patterns.compiled), ::testing::ExitedWithCode(12),
                "zip error: Nothing to do! \\(temp.zip\\)");
}

}  // namespace
