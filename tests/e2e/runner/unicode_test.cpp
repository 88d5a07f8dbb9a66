// File names that are not ASCII. job.xml is UTF-8 and the programs call the "A" functions; the
// manifest makes those take UTF-8, so every name must arrive on disk exactly as written. The
// checks list folders with the wide functions, which do not depend on any code page.
#include <fstream>

#include "tests/common/wrapper_run.h"

namespace {

std::wstring wide_from_utf8(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string utf8_from_wide(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], n,
                            nullptr, nullptr);
    return text;
}

// The names in a folder, as UTF-8.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((wide_from_utf8(dir) + L"\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(utf8_from_wide(name));
    } while (FindNextFileW(h, &found));
    FindClose(h);
    return names;
}

bool listed(const std::string& dir, const std::string& name) {
    std::vector<std::string> names = listing(dir);
    return std::find(names.begin(), names.end(), name) != names.end();
}

void write_utf8(const std::string& path, const std::string& text) {
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += n + "\n";
    return out;
}

std::string read_utf8(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string APPLICATION = u8"t\u00e2che_\u65e5\u672c.exe";  // tâche_日本.exe
const std::string EXEC_DIR = u8"r\u00e9pertoire";                 // répertoire
const std::string STDOUT_FILE = u8"sortie_\u00df.txt";            // sortie_ß.txt
const std::string RESULT_FILE = u8"r\u00e9sultat_\u00f8.txt";     // résultat_ø.txt
const std::string ARCHIVE = u8"archive_\u00f1.zip";               // archive_ñ.zip

class NonAsciiNames : public WrapperRun {
protected:
    // A folder the fixture's own helpers do not reach: they go through the standard library's
    // narrow paths. Removed when the test passes.
    std::string made_dir(const std::string& name) {
        const fs::path parent = fs::temp_directory_path() / "vorna_runner_e2e";
        fs::create_directories(parent);
        std::string dir = parent.string() + "\\" + name + "_" +
                          std::to_string(GetCurrentProcessId()) + "_" +
                          std::to_string(GetTickCount64());
        EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << GetLastError();
        made_.push_back(dir);
        return dir;
    }
    void TearDown() override {
        WrapperRun::TearDown();
        if (HasFailure()) return;
        for (const std::string& dir : made_) {
            std::error_code ec;
            fs::remove_all(fs::u8path(dir), ec);
        }
    }
    static void copy_task_app(const std::string& dir) {
        std::string to = dir + "\\" + APPLICATION;
        ASSERT_TRUE(CopyFileA(task_app().c_str(), to.c_str(), FALSE)) << GetLastError();
    }

    std::vector<std::string> made_;
};

TEST_F(NonAsciiNames, TheJobsNamesReachTheDiskAsWritten) {
    copy_task_app(dir_);
    ASSERT_TRUE(CreateDirectoryA((dir_ + "\\" + EXEC_DIR).c_str(), nullptr));
    // The task runs in the exec_dir, so the result it writes goes one level up, into the slot
    // where the output archive looks for it.
    write_job("<task>\n  <application>" + dir_ + "\\" + APPLICATION + "</application>\n" +
              "  <exec_dir>" + EXEC_DIR + "</exec_dir>\n" +
              "  <stdout_filename>" + STDOUT_FILE + "</stdout_filename>\n" +
              "  <command_line>print write:..\\" + RESULT_FILE + ":42</command_line>\n</task>\n" +
              "<zip_output><zipfilename>" + ARCHIVE + "</zipfilename>" +
              "<filename>^r\xc3\xa9sultat</filename></zip_output>\n");
    start();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << log();
    EXPECT_TRUE(slot().markers().finish_called);

    std::vector<std::string> names = listing(dir_);
    for (const std::string& name : {APPLICATION, EXEC_DIR, STDOUT_FILE, RESULT_FILE, ARCHIVE})
        EXPECT_TRUE(listed(dir_, name)) << name << " missing from the slot:\n"
                                        << joined(names);
    // A name read in another code page would have left a second, garbled file ("Ã©"...).
    for (const std::string& name : names)
        EXPECT_EQ(name.find("\xc3\x83"), std::string::npos) << name;
    // task_app prints its working directory: the exec_dir, the name intact.
    std::string printed = read_utf8(dir_ + "\\" + STDOUT_FILE);
    EXPECT_NE(printed.find(EXEC_DIR), std::string::npos) << printed;
    EXPECT_EQ(read_utf8(dir_ + "\\" + RESULT_FILE), "42\r\n");  // task_app writes in text mode
    // ZIP member names are UTF-8 too.
    std::string archive = read_utf8(dir_ + "\\" + ARCHIVE);
    EXPECT_NE(archive.find(RESULT_FILE), std::string::npos);
}

TEST_F(NonAsciiNames, ASlotAndAProjectDirectoryWithNonAsciiNames) {
    std::string slot_dir = made_dir(u8"slot_\u00e9\u00e8");   // slot_éè
    std::string project = made_dir(u8"projet_\u00fc\u4e2d");  // projet_ü中
    copy_task_app(project);
    write_utf8(slot_dir + "\\job.xml",
               "<?xml version=\"1.0\"?>\n<job_desc>\n<task>\n  <application>$PROJECT_DIR\\" +
                   APPLICATION + "</application>\n  <command_line>write:" + RESULT_FILE +
                   ":7</command_line>\n</task>\n</job_desc>\n");
    options_.slot_dir = slot_dir;
    options_.project_dir = project;
    options_.program = wrapper();
    slot_ = std::make_unique<SLOT_CLIENT>();
    ASSERT_EQ(slot_->start(options_), SLOT_OK) << slot_->error();
    ASSERT_TRUE(finish());
    ASSERT_EQ(slot().exit_code(), 0u) << read_utf8(slot_dir + "\\stderr.txt");
    EXPECT_TRUE(slot().markers().finish_called);
    EXPECT_EQ(read_utf8(slot_dir + "\\" + RESULT_FILE), "7\r\n") << joined(listing(slot_dir));
    // The slot client made no second slot under the name the standard library's own narrow
    // reading gives.
    EXPECT_FALSE(fs::exists(fs::path(slot_dir)));
}

}  // namespace
