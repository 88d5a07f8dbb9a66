// Scratch directories, files and archives for the tests of the ZIP kit and the archive steps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_reader.h"
#include "tests/common/slot_fixture.h"

namespace fs = std::filesystem;

// A fresh directory per test, made the current directory while the test runs.
class ScratchDir : public SLOT_FIXTURE {
protected:
    void SetUp() override {
        SLOT_FIXTURE::SetUp();
        enter();
    }
};

inline void write_file(const fs::path& p, const std::string& data) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An archive's directory, read through the kit; empty (the failure told) when it cannot be.
inline zipkit::ZIP_DIRECTORY directory_of(const fs::path& archive) {
    zipkit::ZIP_DIRECTORY d;
    SYSTEM_FILE f;
    EXPECT_EQ(f.open_read(archive), 0) << archive;
    if (!f.is_open()) return d;
    std::string error;
    EXPECT_EQ(zipkit::read_directory(f, fs::file_size(archive), d, error), 0) << error;
    return d;
}

// The member names of an archive, in the order of its central directory.
inline std::vector<std::string> members_of(const std::string& archive) {
    const zipkit::ZIP_DIRECTORY d = directory_of(archive);
    std::vector<std::string> names;
    for (const auto& e : d.entries) names.push_back(e.name);
    return names;
}

// Every regular file below dir as relative '/' name -> size.
inline std::map<std::string, uintmax_t> files_below(const fs::path& dir) {
    std::map<std::string, uintmax_t> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).generic_u8string()] = e.file_size();
    }
    return out;
}

// Deterministic data: compressible text and incompressible bytes.
inline std::string text_data(size_t n) {
    std::string s;
    for (uint64_t i = 0; s.size() < n; i++) s += "record " + std::to_string(i * 7919 % 100003) + ", value " + std::to_string(i % 97) + "\n";
    s.resize(n);
    return s;
}

inline std::string random_data(size_t n, uint32_t seed = 1) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

#ifndef ZIP_TEST_DATA
#error "ZIP_TEST_DATA must name tests/data/zip"
#endif
