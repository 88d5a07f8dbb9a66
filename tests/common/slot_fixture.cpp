/*
 * Gives a test a fresh directory and puts the process back where it was at the end. The file
 * helpers resolve names through path() against dir_, so they find the same files whether or not
 * enter() has moved the current directory.
 */
#include "tests/common/slot_fixture.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "tests/common/text_lines.h"

namespace fs = std::filesystem;

void SLOT_FIXTURE::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    // The random tag and the clock keep two runs of one test (two build folders sharing one
    // Wine prefix, or one test run twice at once) out of each other's directory.
    static const unsigned tag = std::random_device{}();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = (fs::temp_directory_path() / "vorna_tests" /
            (name + "_" + std::to_string(tag) + "_" + std::to_string(stamp)))
               .string();
    // An absent directory is the usual case here and its error is ignored, while
    // create_directories throws on failure, so no test body runs without its directory.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
}

void SLOT_FIXTURE::TearDown() {
    // Windows does not delete a process's current directory, so this comes before the removal.
    if (!entered_from_.empty()) fs::current_path(entered_from_);
    if (HasFailure()) {
        std::printf("slot kept for inspection: %s\n", dir_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void SLOT_FIXTURE::enter(const std::string& sub) {
    // Just the first call records the place to return to; a second one must not overwrite it with
    // a folder inside dir_.
    if (entered_from_.empty()) entered_from_ = fs::current_path();
    fs::create_directories(path(sub));
    fs::current_path(path(sub));
}

std::string SLOT_FIXTURE::path(const std::string& name) const {
    return (fs::path(dir_) / name).string();
}

bool SLOT_FIXTURE::exists(const std::string& name) const { return fs::exists(path(name)); }

void SLOT_FIXTURE::write(const std::string& name, const std::string& content) const {
    const fs::path p = path(name);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::string SLOT_FIXTURE::read(const std::string& name) const { return read_file(path(name)); }

std::vector<std::string> SLOT_FIXTURE::lines(const std::string& name) const {
    return lines_of(read(name));
}

// An absent file reads as empty text and gives false. "3" alone also gives false, though completed
// is already 3 by then.
bool SLOT_FIXTURE::checkpoint(int& completed, double& cpu) const {
    return sscanf(read("wrapper_checkpoint.txt").c_str(), "%d %lf", &completed, &cpu) == 2;
}
