// Scratch directories and file helpers shared by the ZIP tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

namespace fs = std::filesystem;

// A fresh directory per test, made the current directory while the test runs.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and a random number go into the path, so runs side by side on one
        // machine do not share a directory.
        root_ = fs::temp_directory_path() /
                (std::string("vorna_zip_") + info->test_suite_name() + "_" + info->name() + "_" +
                 std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        // The old directory is saved before the switch because the tests use relative names, and
        // TearDown has to find its way back.
        saved_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        // Leaving comes first, since Windows does not remove a process's current directory. The
        // error code overload keeps a failed removal from throwing.
        fs::current_path(saved_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    static std::string name_of(const fs::path& p) { return p.string(); }
    fs::path root_;
    fs::path saved_;
};

inline void write_file(const fs::path& p, const std::string& data) {
    // A bare name such as "a.txt" has an empty parent path, which must not reach
    // create_directories. An existing file is truncated.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_file(const fs::path& p) {
    // A file that cannot be opened reads as an empty string, so a check for empty content does not
    // prove that the file exists.
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every regular file below dir as relative '/' name -> size.
inline std::map<std::string, uintmax_t> files_below(const fs::path& dir) {
    std::map<std::string, uintmax_t> out;
    // The iterator would throw on a missing directory; here it counts as holding nothing.
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_u8string()] = e.file_size();
    }
    return out;
}

// Deterministic data: compressible text and incompressible bytes.
inline std::string text_data(size_t n) {
    std::string s;
    // The last record may overshoot n and is cut by the resize.
    for (uint64_t i = 0; s.size() < n; i++) s += "record " + std::to_string(i * 7919 % 100003) + ", value " + std::to_string(i % 97) + "\n";
    s.resize(n);
    return s;
}

inline std::string random_data(size_t n, uint32_t seed = 1) {
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

#ifndef ZIP_TEST_DATA
#error "ZIP_TEST_DATA must name tests/data/zip"
#endif
