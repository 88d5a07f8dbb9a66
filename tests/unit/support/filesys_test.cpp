#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/filesys.h"
#include "support/proc_time.h"
#include "support/system_file.h"
#include "tests/common/text_lines.h"
#include "win32_test_util.h"

namespace fs = std::filesystem;

namespace {

// Counts the pauses of the retry budget and runs an action at the first one.
int pauses = 0;
// A plain function pointer cannot carry data, so the actions used here find their lock and path in
// held_lock and held_path.
void (*at_first_pause)() = nullptr;
// Seconds to sleep in each pause. At 0 the pauses cost no time, which suits the tests where a
// retry soon succeeds; a test that must use up the budget needs time to really pass.
double real_pause = 0;

// Ignores the length asked for. The action runs once, at the first pause, so the attempt before it
// fails and the one after it meets the changed state.
void counting_pause(double) {
    if (pauses++ == 0 && at_first_pause) at_first_pause();
    if (real_pause > 0) sleep_seconds(real_pause);
}

// Installs the counting pause for each test and takes it out afterwards, so that it does not stay
// active in tests outside the fixture.
class FileSys : public testing::Test {
protected:
    void SetUp() override {
        pauses = 0;
        at_first_pause = nullptr;
        real_pause = 0;
        set_retry_pause(counting_pause);
    }
    void TearDown() override { set_retry_pause(nullptr); }
    SCRATCH_DIR dir;
};

EXCLUSIVE_LOCK* held_lock = nullptr;
std::string held_path;
// Someone else removes the file while we wait.
void release_held_lock() { held_lock->unlock(held_path.c_str()); }
// The holder lets go of the file but leaves it in place.
void close_held_handle() {
    // Closes the handle without deleting the file, which unlock would do. The fields are then set
    // by hand so that the lock object does not go on treating the closed handle as its own.
    CloseHandle(static_cast<HANDLE>(held_lock->handle));
    held_lock->handle = INVALID_HANDLE_VALUE;
    held_lock->locked = false;
}

}  // namespace

TEST_F(FileSys, DirOpenRefusesFilesAndMissingPathsSilently) {
    ASSERT_TRUE(write_file(dir / "a.txt", "x"));
    // A null result is normal for a caller that only looks whether a directory is there, so
    // nothing may be written to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dir_open((dir / "a.txt").c_str()), nullptr);
    EXPECT_EQ(dir_open((dir / "missing").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FileSys, ListingFormsDifferOnDotNames) {
    ASSERT_TRUE(write_file(dir / "a.txt", "x"));
    ASSERT_TRUE(write_file(dir / ".hidden", "x"));
    ASSERT_TRUE(CreateDirectoryA((dir / "sub").c_str(), nullptr));

    DIR_LISTING* listing = dir_open(dir.path.c_str());
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    char name[256];
    while (dir_next(name, listing, sizeof name) == 0) names.insert(name);
    // The plain listing returns .hidden but not the entries "." and "..". Sets are compared
    // because the order of a listing is not promised.
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", ".hidden", "sub"}));
    EXPECT_EQ(dir_next(name, listing, sizeof name), 1);  // and stays at the end
    dir_close(listing);

    DIRECTORY_LISTER lister(dir.path);
    std::set<std::string> visible;
    std::string entry;
    while (lister.next(entry)) visible.insert(entry);
    // The class form skips names that begin with a dot, so .hidden is gone here.
    EXPECT_EQ(visible, (std::set<std::string>{"a.txt", "sub"}));
    EXPECT_FALSE(lister.next(entry));

    // A missing directory behaves like an empty one: the object can be built, and the first call
    // finds nothing.
    DIRECTORY_LISTER missing(dir / "missing");
    EXPECT_FALSE(missing.next(entry));
}

TEST_F(FileSys, DirNextCutsNamesAndAcceptsNoBuffer) {
    ASSERT_TRUE(write_file(dir / "abcdef", "x"));
    DIR_LISTING* listing = dir_open(dir.path.c_str());
    ASSERT_NE(listing, nullptr);
    char name[8];
    // The fill makes a write beyond the given size visible.
    memset(name, '#', sizeof name);
    // With a size of 4 the name is cut to "abc" plus its terminating zero in name[3], so name[4]
    // must still hold the fill.
    ASSERT_EQ(dir_next(name, listing, 4), 0);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(name[4], '#');
    // The single entry has been used up, so this is the end of the listing. The call after
    // reopening shows that without a buffer an entry is still stepped over and reported as 0.
    EXPECT_EQ(dir_next(nullptr, listing, 0), 1);
    dir_close(listing);

    listing = dir_open(dir.path.c_str());
    EXPECT_EQ(dir_next(nullptr, listing, 0), 0);
    dir_close(listing);
}

TEST_F(FileSys, DirNextReportsAListingThatCannotStart) {
    std::string gone = dir / "gone";
    ASSERT_TRUE(CreateDirectoryA(gone.c_str(), nullptr));
    DIR_LISTING* listing = dir_open(gone.c_str());
    ASSERT_NE(listing, nullptr);
    // The directory goes away between opening and the first read. That read reports the failure
    // once, and the next one says end of listing, so a loop that runs until a nonzero result stops
    // either way.
    ASSERT_TRUE(RemoveDirectoryA(gone.c_str()));
    char name[64];
    EXPECT_EQ(dir_next(name, listing, sizeof name), ERR_READDIR);
    EXPECT_EQ(dir_next(name, listing, sizeof name), 1);
    dir_close(listing);
}

TEST_F(FileSys, OpenWithRetryNeverWaitsForAMissingFile) {
    for (const char* mode : {"r", "rb", "r+"}) {
        // These modes need an existing file, and waiting would not make one appear, so the call
        // has to return at once.
        EXPECT_EQ(open_with_retry((dir / "missing.xml").c_str(), mode), nullptr) << mode;
    }
    EXPECT_EQ(pauses, 0);

    FILE* f = open_with_retry((dir / "new.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("line\n", f);
    fclose(f);
    EXPECT_EQ(pauses, 0);
    double size = 0;
    ASSERT_EQ(get_file_size((dir / "new.txt").c_str(), size), 0);
    // The 5 characters of "line\n" take 6 bytes, because text mode writes the line end as "\r\n".
    EXPECT_EQ(size, 6);  // text mode, as fopen

    f = open_with_retry((dir / "new.txt").c_str(), "ab");
    ASSERT_NE(f, nullptr);
    fputs("more", f);
    fclose(f);
    f = open_with_retry((dir / "new.txt").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    // 6 bytes from the text mode write and 4 appended in binary make 10. One byte of the buffer is
    // left unread as the terminating zero.
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 10u);
    EXPECT_STREQ(text, "line\r\nmore");
    fclose(f);
    // An unknown mode gives null like a failed open.
    EXPECT_EQ(open_with_retry((dir / "new.txt").c_str(), "q"), nullptr);
}

TEST_F(FileSys, OpenStreamsLetOthersReadRenameAndDelete) {
    std::string path = dir / "shared.txt";
    FILE* f = open_with_retry(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("data", f);
    fflush(f);
    FILE* reader = fopen(path.c_str(), "rb");
    EXPECT_NE(reader, nullptr);
    if (reader) fclose(reader);
    std::string moved = dir / "moved.txt";
    // Windows allows this and the deletion below only if the open stream shares delete access,
    // which is the property tested.
    EXPECT_TRUE(MoveFileExA(path.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(DeleteFileA(moved.c_str()));
    // A deleted file can keep its name until the last handle is closed, so its absence is checked
    // after this.
    fclose(f);
    EXPECT_FALSE(path_exists(moved.c_str()));
}

TEST_F(FileSys, OpenWithRetryOutlastsABriefLock) {
    std::string path = dir / "busy.xml";
    ASSERT_TRUE(write_file(path, "<a/>"));
    EXCLUSIVE_LOCK lock;
    ASSERT_EQ(lock.lock(path.c_str()), 0);
    held_lock = &lock;
    held_path = path;
    at_first_pause = close_held_handle;
    // The lock lets readers in; a writer has to wait for it.
    FILE* f = open_with_retry(path.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    // The first attempt fails, the pause lets the lock go, and the second attempt succeeds: one
    // pause in all.
    EXPECT_EQ(pauses, 1);
    fclose(f);
}

TEST_F(FileSys, DeleteAndRenameRetryThenReport) {
    // A file that is already gone is what the caller wanted, so this is success without a retry.
    EXPECT_EQ(vorna_delete_file((dir / "missing").c_str()), 0);
    EXPECT_EQ(pauses, 0);

    std::string path = dir / "held";
    // Two ways in which a hold can end. With the first the file is still there and the retry
    // deletes it; with the second it has vanished, and the retry must take that as success.
    for (void (*release)() : {close_held_handle, release_held_lock}) {
        pauses = 0;
        EXCLUSIVE_LOCK lock;
        ASSERT_EQ(lock.lock(path.c_str()), 0);
        held_lock = &lock;
        held_path = path;
        at_first_pause = release;
        EXPECT_EQ(vorna_delete_file(path.c_str()), 0);
        EXPECT_EQ(pauses, 1);
        EXPECT_FALSE(path_exists(path.c_str()));
    }

    // A move that can never succeed reports the system's code once the budget is spent.
    pauses = 0;
    at_first_pause = nullptr;
    // The budget is measured in time, so the pauses must really last for it to run out. This makes
    // the test take at least five seconds.
    real_pause = 0.5;
    double start = wall_time();
    EXPECT_EQ(vorna_rename((dir / "missing").c_str(), (dir / "x").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_GE(wall_time() - start, 5.0);
    EXPECT_GE(pauses, 2);
}

TEST_F(FileSys, DeleteGivesUpAfterTheBudget) {
    std::string path = dir / "held";
    EXCLUSIVE_LOCK lock;
    ASSERT_EQ(lock.lock(path.c_str()), 0);
    real_pause = 0.5;
    // Unlike the rename, a delete that gives up returns the library's own error and not the
    // system's code.
    EXPECT_EQ(vorna_delete_file(path.c_str()), ERR_UNLINK);
    EXPECT_GE(pauses, 2);
    lock.unlock(path.c_str());
}

TEST_F(FileSys, RenameAndCopyReplaceExistingFiles) {
    ASSERT_TRUE(write_file(dir / "old", "new content"));
    ASSERT_TRUE(write_file(dir / "target", "old"));
    EXPECT_EQ(vorna_rename((dir / "old").c_str(), (dir / "target").c_str()), 0);
    EXPECT_FALSE(path_exists((dir / "old").c_str()));
    double size = 0;
    ASSERT_EQ(get_file_size((dir / "target").c_str(), size), 0);
    // The 11 bytes of "new content" show that the old target, 3 bytes long, was replaced.
    EXPECT_EQ(size, 11);

    ASSERT_TRUE(write_file(dir / "copy", "x"));
    EXPECT_EQ(copy_file_to((dir / "target").c_str(), (dir / "copy").c_str()), 0);
    ASSERT_EQ(get_file_size((dir / "copy").c_str(), size), 0);
    EXPECT_EQ(size, 11);
    EXPECT_EQ(copy_file_to((dir / "missing").c_str(), (dir / "copy2").c_str()),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(FileSys, FileSizeAndExistence) {
    ASSERT_TRUE(write_file(dir / "empty", ""));
    double size = -1;
    EXPECT_EQ(get_file_size((dir / "empty").c_str(), size), 0);
    EXPECT_EQ(size, 0);
    // A value no file can have, so the check below proves that a failed call leaves the caller's
    // variable alone.
    size = -1;
    EXPECT_EQ(get_file_size((dir / "missing").c_str(), size), ERR_NOT_FOUND);
    EXPECT_EQ(size, -1);
    EXPECT_TRUE(path_exists((dir / "empty").c_str()));
    EXPECT_TRUE(path_exists(dir.path.c_str()));
    EXPECT_FALSE(path_exists((dir / "missing").c_str()));
}

TEST_F(FileSys, AbsolutePathUsesForwardSlash) {
    char cwd[ABSOLUTE_PATH_SIZE];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    char buffer[ABSOLUTE_PATH_SIZE];
    // An empty name means the current directory itself, with no slash added.
    absolute_path_of("", buffer);
    EXPECT_STREQ(buffer, cwd);
    absolute_path_of("trickle_up.xml", buffer);
    // Just the joining slash is a forward one; the directory keeps the backslashes that Windows
    // returns.
    EXPECT_EQ(std::string(buffer), std::string(cwd) + "/trickle_up.xml");
    // A name as long as the buffer cannot fit with the directory in front, and the result is then
    // an empty string instead of a cut path.
    absolute_path_of(std::string(ABSOLUTE_PATH_SIZE, 'n').c_str(), buffer);
    EXPECT_STREQ(buffer, "");
}

TEST_F(FileSys, ExclusiveLockRefusesASecondHolderAtOnce) {
    std::string path = dir / "vorna_lockfile";
    EXCLUSIVE_LOCK first, second;
    EXPECT_FALSE(first.locked);
    ASSERT_EQ(first.lock(path.c_str()), 0);
    EXPECT_TRUE(first.locked);
    double start = wall_time();
    // A second lock object is refused even within the same process. There is no retry, as the time
    // limit and the pause count below confirm, because a caller has to learn at once that the slot
    // is taken.
    EXPECT_EQ(second.lock(path.c_str()), ERROR_SHARING_VIOLATION);
    EXPECT_LT(wall_time() - start, 1.0);
    EXPECT_FALSE(second.locked);
    EXPECT_EQ(pauses, 0);
    // Writers are kept out; readers are let in (packing a job's new files takes the lock along).
    EXPECT_EQ(fopen(path.c_str(), "r+"), nullptr);
    FILE* reader = fopen(path.c_str(), "r");
    EXPECT_NE(reader, nullptr);
    if (reader) fclose(reader);

    EXPECT_EQ(first.unlock(path.c_str()), 0);
    EXPECT_FALSE(first.locked);
    // Unlocking deletes the file as well, so the second lock starts by creating it anew.
    EXPECT_FALSE(path_exists(path.c_str()));
    ASSERT_EQ(second.lock(path.c_str()), 0);
    EXPECT_EQ(second.unlock(path.c_str()), 0);
}

TEST_F(FileSys, ExclusiveLockHeldByAnotherProcess) {
    std::string path = dir / "vorna_lockfile";
    EXCLUSIVE_LOCK mine;
    ASSERT_EQ(mine.lock(path.c_str()), 0);
    PROCESS_INFORMATION pi = {};
    // The helper tries to take the same lock and returns the result as its exit code. The quotes
    // keep a scratch path with spaces in one argument.
    ASSERT_TRUE(start_process_line(program_dir() + "\\support_helper.exe", "lock \"" + path + "\"", 0, nullptr, pi));
    // The wait has a limit of 60 seconds, so a helper that hangs fails the test instead of
    // stopping the whole run.
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    mine.unlock(path.c_str());
}

namespace {

double fake_now = 0;
double fake_clock() { return fake_now; }
// Moves the fake clock by the length asked for, so the whole retry budget passes in no real time.
// It works only together with fake_clock, since the budget would otherwise be measured on a clock
// that does not move.
void fake_pause(double seconds) {
    ++pauses;
    fake_now += seconds;
}

}  // namespace

// A state file replaced as one move: each of its calls failing in turn leaves the old content
// whole and nothing aside, and says which call failed and with what; a held file that outlives
// the retry budget is one of them.
TEST_F(FileSys, StateFileIsReplacedWholeOrNotAtAll) {
    const std::string path = dir / "state.txt";
    const std::string temp = dir / "state.txt.tmp";
    FILE_FAILURE failure;
    // The successful write leaves the content that the failures below must preserve.
    ASSERT_EQ(write_state_file(path.c_str(), temp.c_str(), "old\n", failure), 0);
    EXPECT_EQ(read_file(path), "old\n");
    EXPECT_EQ(failure.code, 0);

    set_retry_pause(fake_pause);
    set_retry_clock(fake_clock);
    // In the order in which write_state_file makes them, so that failing call number n is expected
    // to be reported as calls[n - 1].
    const FILE_CALL calls[] = {FILE_CALL::create, FILE_CALL::write, FILE_CALL::commit,
                               FILE_CALL::rename};
    // One code for a full disk and one for a file in use, to show that the code is passed through
    // unchanged.
    for (int code : {ERROR_DISK_FULL, ERROR_SHARING_VIOLATION}) {
        for (int n = 1; n <= 4; ++n) {
            FILE_FAULT_PLAN plan;
            plan.nth = n;
            plan.code = code;
            // Part of both the state file's name and the aside file's name, so calls on either one
            // are counted.
            plan.path_part = "state.txt";
            plan_file_faults(plan);
            pauses = 0;
            EXPECT_EQ(write_state_file(path.c_str(), temp.c_str(), "new content\n", failure), code);
            EXPECT_EQ(failure.call, calls[n - 1]) << n;
            EXPECT_EQ(failure.code, code);
            // The failure names the state file even when the failing call worked on the aside
            // file, since that is the name the user knows.
            EXPECT_EQ(failure.file, path);
            EXPECT_EQ(read_file(path), "old\n") << n;
            EXPECT_FALSE(path_exists(temp.c_str())) << n;
            // Creating and renaming are retried until the budget is spent; writes are not.
            const bool retried = calls[n - 1] == FILE_CALL::create || calls[n - 1] == FILE_CALL::rename;
            // More than one pause means that the budget was being used. A failed write or commit
            // returns without it, because repeating it would not continue from a known point.
            EXPECT_EQ(pauses > 1, retried) << n;
        }
    }
    clear_file_faults();

    // A brief hold is outlasted.
    plan_file_faults({1, ERROR_SHARING_VIOLATION, false, "state.txt"});
    EXPECT_EQ(write_state_file(path.c_str(), temp.c_str(), "new\n", failure), 0);
    clear_file_faults();
    EXPECT_EQ(read_file(path), "new\n");

    // A directory in the aside file's place refuses access for good: not the wrapper's file.
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    // No particular code is expected, just a failure that leaves the state file as it was.
    EXPECT_NE(write_state_file(path.c_str(), temp.c_str(), "newer\n", failure), 0);
    EXPECT_FALSE(failure.made_by_us);
    EXPECT_EQ(read_file(path), "new\n");
    RemoveDirectoryA(temp.c_str());
    // TearDown resets the pause but not the clock, so the clock is put back here.
    set_retry_clock(nullptr);
}

// A failure that passes is one worth waiting out. A full disk and a file in use pass whoever made
// the file, a bad name or path does not, and access denied depends on made_by_us: it passes for a
// file of our own and is final for another's. The kind is chosen from the code alone, so both
// access rows share one text.
TEST(FileFailure, WhatPassesAndWhatDoesNot) {
    struct CASE {
        int code;
        bool made_by_us;
        bool passes;
        const char* kind;
    } cases[] = {
        {ERROR_DISK_FULL, false, true, "disk full"},
        {ERROR_HANDLE_DISK_FULL, true, true, "disk full"},
        {ERROR_SHARING_VIOLATION, false, true, "file in use"},
        {ERROR_LOCK_VIOLATION, true, true, "file in use"},
        {ERROR_ACCESS_DENIED, true, true, "access denied"},
        {ERROR_ACCESS_DENIED, false, false, "access denied"},
        {ERROR_INVALID_NAME, true, false, "file error"},
        {ERROR_FILENAME_EXCED_RANGE, true, false, "file error"},
        {ERROR_PATH_NOT_FOUND, true, false, "file error"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(file_failure_passes(c.code, c.made_by_us), c.passes) << c.code;
        EXPECT_STREQ(file_failure_kind(c.code), c.kind);
    }
}

// The ZIP kit's file layer waits out a file held for a moment, as the wrapper's other files do:
// a create and a rename that meet a sharing violation three times succeed at the fourth try; a
// hold that outlasts the retry budget gives the violation back.
TEST_F(FileSys, SystemFileCallsOutlastABriefHold) {
    set_retry_pause(fake_pause);
    set_retry_clock(fake_clock);
    const fs::path held = fs::path(dir / "held.txt"), moved = fs::path(dir / "moved.txt");
    auto hold = [](int times) {
        FILE_FAULT_PLAN plan;
        plan.nth = 1;
        plan.code = ERROR_SHARING_VIOLATION;
        plan.path_part = "held.txt";
        plan.count = times;
        plan_file_faults(plan);
        pauses = 0;
    };
    hold(3);
    SYSTEM_FILE file;
    EXPECT_EQ(file.create(held), 0);
    EXPECT_EQ(pauses, 3);
    ASSERT_EQ(file.write("x", 1), 0);
    ASSERT_EQ(file.close(), 0);

    hold(3);
    EXPECT_EQ(rename_system_file(held, moved), 0);
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(read_file(moved.string()), "x");

    ASSERT_EQ(rename_system_file(moved, held), 0);
    hold(0);
    EXPECT_EQ(rename_system_file(held, moved), ERROR_SHARING_VIOLATION);
    EXPECT_GT(pauses, 1);
    EXPECT_TRUE(fs::exists(held));
    clear_file_faults();
    set_retry_clock(nullptr);
}
