// A job whose disk fills while a task runs: it stops for now and keeps its work, and with room
// again it finishes. The slot lies on a 12 MB file system of its own, which CTest mounts before
// this test and removes after it (small_disk); where that is not allowed the test skips.
#include "tests/common/wrapper_run.h"

#include <fstream>

namespace {

// The folder the small file system is mounted on, as Wine names it.
std::string small_disk() { return std::string("Z:") + FULL_DISK_DIR; }

class FullDisk : public WrapperRun {
protected:
    void SetUp() override {
        WrapperRun::SetUp();
        if (!fs::exists(small_disk() + "/mounted")) {
            GTEST_SKIP() << "no small file system at " << FULL_DISK_DIR
                         << ": mounting a tmpfs needs root";
        }
        fs::remove_all(dir_);
        dir_ = small_disk() + "/slot";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        empty_filler();
        WrapperRun::TearDown();
    }

    // Takes every byte the file system has left, as another program on the machine would.
    void fill_disk() {
        HANDLE h = CreateFileA(filler().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        static const std::vector<char> block(1 << 16, 'f');
        for (DWORD size : {DWORD(1 << 16), DWORD(4096), DWORD(1)}) {
            DWORD written = 0;
            while (WriteFile(h, block.data(), size, &written, nullptr) && written == size) {
            }
        }
        CloseHandle(h);
    }
    void empty_filler() { DeleteFileA(filler().c_str()); }
    static std::string filler() { return small_disk() + "/filler"; }
};

TEST_F(FullDisk, TheJobStopsForNowKeepsItsWorkAndFinishesWithRoomAgain) {
    write_job(app_task("write:result_0.txt:zero write:started:1 sleep:4") +
              app_task("write:result_1.txt:one") +
              "<zip_output><zipfilename>out.zip</zipfilename>"
              "<filename>^result_</filename></zip_output>\n");
    start();
    ASSERT_TRUE(wait_for([&] { return exists("started"); })) << log();
    fill_disk();
    ASSERT_TRUE(finish());

    // The checkpoint after the first task could not be written: a temporary exit, and the
    // first run's checkpoint is still the last good one.
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    const SLOT_MARKERS first = slot().markers();
    EXPECT_FALSE(first.finish_called);
    ASSERT_TRUE(first.temporary_exit) << log();
    EXPECT_EQ(lf_text(first.temporary_exit_text),
              "300\ndisk full: can't write wrapper_checkpoint.txt\n");
    EXPECT_EQ(lf_text(read("wrapper_checkpoint.txt")), "0 0.000000\n");
    const std::vector<std::string> logged = lines_of(log());
    // The line carries the log prefix ("hh:mm:ss (pid): ").
    size_t said = 0;
    for (const std::string& line : logged) {
        if (line.find("can't write wrapper_checkpoint.txt: ") == std::string::npos) continue;
        ++said;
        EXPECT_NE(line.find("): can't write"), std::string::npos) << line;
        // Whole on one line, the system's reason inside it.
        const std::string end = "; the job stops for now and starts again in 300 s";
        EXPECT_EQ(line.size() - line.rfind(end), end.size()) << line;
    }
    EXPECT_EQ(said, 1u) << log();
    EXPECT_FALSE(exists("result_1.txt"));
    EXPECT_EQ(read("wrapper_temporary_exits.txt"), "1\n");

    // The client starts it again once there is room: the first task runs again, the job ends.
    empty_filler();
    fs::remove(path("vorna_temporary_exit"));
    fs::remove(path("started"));
    start();
    ASSERT_TRUE(finish());
    EXPECT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_FALSE(slot().markers().temporary_exit);
    EXPECT_TRUE(exists("started"));
    const std::string archive = read("out.zip");
    EXPECT_NE(archive.find("result_0.txt"), std::string::npos);
    EXPECT_NE(archive.find("result_1.txt"), std::string::npos);
    EXPECT_EQ(lf_text(read("wrapper_checkpoint.txt")).rfind("2 ", 0), 0u);
    EXPECT_FALSE(exists("wrapper_temporary_exits.txt"));
}

}  // namespace
