// A job whose disk fills: it stops for now and keeps its work, and with room again it finishes.
// The slot lies on a 12 MB file system of its own, which CTest mounts before these tests and
// removes after them (small_disk); where that is not allowed they skip.
#include "tests/common/wrapper_run.h"

#include <algorithm>
#include <fstream>
#include <functional>

#include "archives/zipkit/zipkit.h"
#include "support/file_faults.h"
#include "support/system_file.h"
#include "tests/common/zip_files.h"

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

    // Takes every byte the file system has left but room, as another program on the machine
    // would.
    void fill_disk(LONGLONG room = 0) {
        HANDLE h = CreateFileA(filler().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        static const std::vector<char> block(1 << 16, 'f');
        LONGLONG size = 0;
        for (DWORD piece : {DWORD(1 << 16), DWORD(4096), DWORD(1)}) {
            DWORD written = 0;
            while (WriteFile(h, block.data(), piece, &written, nullptr) && written == piece) {
                size += piece;
            }
            size += written;
        }
        if (room > 0) {
            LARGE_INTEGER end;
            end.QuadPart = size > room ? size - room : 0;
            ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
            ASSERT_TRUE(SetEndOfFile(h));
        }
        CloseHandle(h);
    }
    // A slot of its own on the small file system.
    void use_slot(const std::string& name) {
        dir_ = small_disk() + "/" + name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Makes an empty file, which a full disk still allows.
    void touch(const std::string& name) const {
        HANDLE h = CreateFileA(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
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

// Each step of a job that writes, meeting a disk with too little room: the run stops for now
// naming the file and "disk full", leaves nothing half-written of it, keeps the outputs and the
// last good checkpoint, and with room again the job finishes with every output packed.
TEST_F(FullDisk, EveryStepThatWritesStopsForNowAndTheJobFinishesWithRoomAgain) {
    const std::string packing = "<zip_output><zipfilename>out.zip</zipfilename>"
                                "<filename>^result_</filename></zip_output>\n";
    // The first task waits for the test at "go", the second for its second run at "done".
    struct STEP {
        const char* name;
        std::string job;
        std::function<void()> before_start;   // the slot's files, and the disk filled for some
        std::function<void()> while_waiting;  // while the first task waits, before "go"
        const char* file;                     // the file the run cannot write
        const char* checkpoint;               // the last good checkpoint; null: none yet
        std::vector<std::string> absent;      // what must not be left of the file
        std::vector<std::string> packed;      // the outputs the finished job packs
    };
    const std::string waiting = app_task("write:result_0.txt:zero write:started:1 await:go");
    const std::string second = app_task("write:result_1.txt:one");
    const STEP steps[] = {
        {"unpacking a member larger than the room",
         "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n" + waiting + packing,
         [&] {
             write("big.bin", random_data(3 << 20, 7));
             ZIP_FAILURE failure;
             ASSERT_EQ(zipkit_pack(path("in.zip"), {path("big.bin")}, ZIP_PACK_OPTIONS(), failure), ZIP_OK);
             fs::remove(path("big.bin"));
             fill_disk(1 << 20);
         },
         nullptr,
         "big.bin",
         nullptr,
         {"big.bin"},
         {"result_0.txt"}},
        {"the initial file list", waiting + packing, [&] {
             // Empty files take no room, but their names make a list of 30 kB.
             for (int i = 0; i < 300; ++i) touch("input_" + std::to_string(1000 + i) + std::string(90, 'n'));
             write("wrapper_disk_reserve", std::string(64 * 1024, '\0'));
             fill_disk(16 * 1024);
         },
         nullptr,
         "initial_file_list",
         nullptr,
         {"initial_file_list", "initial_file_list_temp"},
         {"result_0.txt"}},
        {"the wrapper's checkpoint", waiting + second + packing, nullptr, [&] { fill_disk(); }, "wrapper_checkpoint.txt", "0 0.000000\n", {"wrapper_checkpoint.txt.tmp"}, {"result_0.txt", "result_1.txt"}},
        {"the process record", app_task("write:result_0.txt:zero write:started:1 await:go chain:kid:1 await:done") + packing, nullptr, [&] { fill_disk(); }, "wrapper_processes.txt", "0 0.000000\n", {}, {"result_0.txt"}},
        {"packing the output archive", waiting + packing, nullptr, [&] {
             write("result_big.bin", random_data(1 << 20, 7));
             fill_disk(32 * 1024);
         },
         "temp.zip",
         nullptr,
         {"temp.zip", "temp.zip.ztmp", "out.zip"},
         {"result_0.txt", "result_big.bin"}},
    };
    int row = 0;
    for (const STEP& step : steps) {
        SCOPED_TRACE(step.name);
        use_slot("step_" + std::to_string(row++));
        write_job(step.job);
        if (step.before_start) step.before_start();
        start();
        if (step.while_waiting) {
            ASSERT_TRUE(wait_for([&] { return exists("started"); })) << log();
            step.while_waiting();
        }
        touch("go");
        ASSERT_TRUE(finish());

        EXPECT_EQ(slot().exit_code(), 0u) << log();
        const SLOT_MARKERS first = slot().markers();
        EXPECT_FALSE(first.finish_called);
        EXPECT_TRUE(first.temporary_exit) << log();
        EXPECT_EQ(lf_text(first.temporary_exit_text),
                  std::string("300\ndisk full: can't write ") + step.file + "\n")
            << log();
        for (const std::string& name : step.absent) EXPECT_FALSE(exists(name)) << name;
        if (step.checkpoint) {
            EXPECT_EQ(lf_text(read("wrapper_checkpoint.txt")), step.checkpoint);
        } else if (std::string(step.file) != "temp.zip") {
            EXPECT_FALSE(exists("wrapper_checkpoint.txt"));
        }
        if (std::string(step.file) == "temp.zip") {
            EXPECT_EQ(lf_text(read("wrapper_checkpoint.txt")).rfind("1 ", 0), 0u);
            EXPECT_EQ(read("result_big.bin").size(), size_t(1) << 20);
        }

        // The client starts it again once there is room.
        empty_filler();
        fs::remove(path("vorna_temporary_exit"));
        touch("done");
        start();
        ASSERT_TRUE(finish());
        EXPECT_EQ(slot().exit_code(), 0u) << log();
        EXPECT_TRUE(slot().markers().finish_called) << log();
        std::vector<std::string> packed = members_of(path("out.zip"));
        std::sort(packed.begin(), packed.end());
        EXPECT_EQ(packed, step.packed);
        fs::remove_all(dir_);
    }
}

// The kit's file layer on a real full volume: a write refused with a code that does not say so
// (as a C runtime or a driver may give) reads as a full disk when the volume has no room for it,
// and keeps its own code when it has. The code comes through the seam, below which the layer
// reads the volume's room as it does for the system's own refusals.
TEST_F(FullDisk, AWriteRefusedWithAnUnhelpfulCodeIsADiskFullOnlyWithoutRoom) {
    const std::string block(64 * 1024, 'w');
    auto refused_write = [&] {
        FILE_FAULT_PLAN plan;
        plan.nth = 2;  // the write after the creation
        plan.code = ERROR_GEN_FAILURE;
        plan.path_part = "unhelpful.bin";
        plan_file_faults(plan);
        SYSTEM_FILE file;
        EXPECT_EQ(file.create(path("unhelpful.bin")), 0);
        const int code = file.write(block.data(), block.size());
        clear_file_faults();
        return code;
    };
    fill_disk();
    EXPECT_EQ(refused_write(), ERROR_DISK_FULL);
    SYSTEM_FILE real;
    ASSERT_EQ(real.create(path("real.bin")), 0);
    EXPECT_EQ(real.write(block.data(), block.size()), ERROR_DISK_FULL);
    real.close();
    empty_filler();
    EXPECT_EQ(refused_write(), ERROR_GEN_FAILURE);
}

}  // namespace
