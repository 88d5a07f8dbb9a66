// Writing the wrapper's checkpoint file (Win32: it is replaced inside the runtime's critical
// section).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runner/wrapper.h"
#include "tests/common/slot_fixture.h"

namespace fs = std::filesystem;

namespace {

class WriteCheckpoint : public SLOT_FIXTURE {
protected:
    void SetUp() override {
        SLOT_FIXTURE::SetUp();
        enter();
    }
    static std::string content() {
        std::ifstream in(WRAPPER_CHECKPOINT_FILE, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::string text = s.str();
        // The file is written in text mode: its line end may be CR LF.
        if (text.size() >= 2 && text[text.size() - 2] == '\r') text.erase(text.size() - 2, 1);
        return text;
    }
};

TEST_F(WriteCheckpoint, OneLineReplacingTheOldFileWithNothingLeftAside) {
    write_checkpoint(2, 35.5);
    EXPECT_EQ(content(), "2 35.500000\n");
    // A longer old file is replaced whole, not overwritten in place.
    std::ofstream(WRAPPER_CHECKPOINT_FILE, std::ios::binary) << "7 123456.000000\nmore\n";
    write_checkpoint(0, 0.0);
    EXPECT_EQ(content(), "0 0.000000\n");
    EXPECT_FALSE(fs::exists(WRAPPER_CHECKPOINT_TEMP));

    int n = -1;
    double cpu = -1;
    write_checkpoint(3, 1.25);
    EXPECT_EQ(read_checkpoint(n, cpu), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(cpu, 1.25);
}

}  // namespace
