// The system file layer on this platform's own calls: what is written is read back where it was
// put, and a failure comes back as the system's code, the seam's included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/file_faults.h"
#include "support/system_file.h"

namespace fs = std::filesystem;

namespace {

class SystemFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("system_file_" + std::to_string(std::random_device()()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        clear_file_faults();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path dir_;
};

// Small writes gathered in the buffer and large ones past it land in order, a seek writes over
// what is there, and the size can be cut; reads at an offset stop at the end of the file.
TEST_F(SystemFile, WritesLandWhereTheyAreSentAndReadBack) {
    const fs::path path = dir_ / "data.bin";
    SYSTEM_FILE out;
    ASSERT_EQ(out.create(path, 8), 0);
    const std::string big(20, 'b');
    ASSERT_EQ(out.write("abc", 3), 0);
    ASSERT_EQ(out.write(big.data(), big.size()), 0);
    ASSERT_EQ(out.write("tail", 4), 0);
    EXPECT_EQ(out.position(), 27u);
    ASSERT_EQ(out.seek(1), 0);
    ASSERT_EQ(out.write("X", 1), 0);
    ASSERT_EQ(out.seek(27), 0);
    ASSERT_EQ(out.write("past the end", 12), 0);
    ASSERT_EQ(out.set_size(27), 0);
    ASSERT_EQ(out.set_mtime(1623760200), 0);
    ASSERT_EQ(out.commit(), 0);
    ASSERT_EQ(out.close(), 0);
    EXPECT_EQ(contents(path), "aXc" + big + "tail");

    SYSTEM_FILE in;
    ASSERT_EQ(in.open_read(path), 0);
    char buffer[32] = {};
    ASSERT_EQ(in.read_at(23, buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    EXPECT_EQ(in.read_at(24, buffer, 4), SYSTEM_FILE::ERR_SHORT_READ_CODE);
    ASSERT_EQ(in.seek(20), 0);
    size_t got = 0;
    ASSERT_EQ(in.read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(std::string(buffer, got), "bbbtail");
    ASSERT_EQ(in.read(buffer, sizeof buffer, got), 0);
    EXPECT_EQ(got, 0u);
}

// A missing file, a refused write: each failure is a code with the system's words for it, and
// a file that is gone needs no removing.
TEST_F(SystemFile, FailuresAreTheSystemsCodes) {
    SYSTEM_FILE in;
    const int missing = in.open_read(dir_ / "missing.bin");
    EXPECT_NE(missing, 0);
    EXPECT_FALSE(in.is_open());
    EXPECT_FALSE(system_file_error_text(missing).empty());
    EXPECT_EQ(remove_system_file(dir_ / "missing.bin"), 0);

    // Not a full disk's code on either system; with room on the volume it stays what it was.
    constexpr int GENERAL_FAILURE = 31;
    FILE_FAULT_PLAN plan;
    plan.nth = 2;  // the write after the creation
    plan.code = GENERAL_FAILURE;
    plan.path_part = "refused.bin";
    plan_file_faults(plan);
    SYSTEM_FILE out;
    ASSERT_EQ(out.create(dir_ / "refused.bin"), 0);
    EXPECT_EQ(out.write("x", 1), GENERAL_FAILURE);
    EXPECT_EQ(out.close(), 0);
}

TEST_F(SystemFile, RenameReplacesTheTargetAndRemoveTakesTheFile) {
    std::ofstream(dir_ / "new.txt") << "new";
    std::ofstream(dir_ / "old.txt") << "old";
    ASSERT_EQ(rename_system_file(dir_ / "new.txt", dir_ / "old.txt"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
    EXPECT_EQ(contents(dir_ / "old.txt"), "new");
    ASSERT_EQ(remove_system_file(dir_ / "old.txt"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "old.txt"));
    EXPECT_NE(rename_system_file(dir_ / "new.txt", dir_ / "old.txt"), 0);
}

}  // namespace
