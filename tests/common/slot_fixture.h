// A directory of its own for each test: the job's slot, or plain scratch space. A passed test's
// directory is removed; a failed one is kept and named, for a look at what was left behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

class SLOT_FIXTURE : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the directory (or its folder `sub`, made here) the current one until the test ends.
    void enter(const std::string& sub = "");

    std::string path(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Writes `content` to `name`, making the folders on its way.
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;
    // The file's lines, CR LF read as LF.
    std::vector<std::string> lines(const std::string& name) const;
    // The two values of wrapper_checkpoint.txt; false when it is absent or does not hold them.
    bool checkpoint(int& completed, double& cpu) const;

    std::string dir_;

private:
    std::filesystem::path entered_from_;
};
