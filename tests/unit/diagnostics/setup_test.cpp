// Set-up, redirection, rotation and trace in this process. Each test works in its own
// temporary directory and shuts the diagnostics down again; standard error is left pointing
// at the null device afterwards so the directory can be removed.
#include <windows.h>

#include <gtest/gtest.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "diagnostics/diagnostics.h"

namespace {

// Text mode, as the streams write: line ends come back as "\n".
std::string read_file(const std::string& path) {
    // A missing file reads as an empty string, so a test that must tell missing from empty has to
    // call exists as well.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& text) {
    // Binary mode keeps the size on disk equal to the text's length, which the rotation limits
    // depend on. The temporary stream closes at the end of the statement, so the file is complete
    // before the code under test opens it.
    std::ofstream(path, std::ios::binary) << text;
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes a directory per test and enters it, because the application and graphics set-ups use fixed
// file names relative to the working directory. Streams and diagnostics state belong to the whole
// process, so what a test changes has to be undone here or by the test itself.
class DiagnosticsSetup : public ::testing::Test {
protected:
    std::string dir;
    char previous[MAX_PATH] = "";

    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // GetTempPathA ends its result with a backslash, so none is added. The process id and the
        // test name keep parallel runs and different tests apart.
        dir = std::string(temp) + "diag_setup_" + std::to_string(GetCurrentProcessId()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(dir.c_str(), nullptr);
        GetCurrentDirectoryA(sizeof previous, previous);
        SetCurrentDirectoryA(dir.c_str());
    }

    void TearDown() override {
        // The order matters: diagnostics stop first, then reopening both streams on the null
        // device closes the log files, then the process leaves the directory. Windows refuses to
        // remove a directory that holds open files or is the current one.
        diagnostics_shutdown();
        std::freopen("NUL", "w", stderr);
        std::freopen("NUL", "w", stdout);
        SetCurrentDirectoryA(previous);
        std::string command = "cmd /c rmdir /s /q \"" + dir + "\" >NUL 2>NUL";
        std::system(command.c_str());
    }

    std::string path(const char* name) const { return dir + "\\" + name; }
};

}  // namespace

TEST_F(DiagnosticsSetup, RuntimeFlagsAppendStderrLeaveStdoutAndReadTheInitData) {
    // Earlier text in the log shows that these flags append to it.
    write_file(path("stderr.txt"), "earlier run\n");
    write_file(path("init_data.xml"),
               "<app_init_data>\n<vorna_dir>C:\\data</vorna_dir>\n"
               "<symstore>https://sym.example</symstore>\n<use_http_proxy/>\n"
               "<http_server_name>proxy</http_server_name>\n"
               "<http_server_port>3128</http_server_port>\n</app_init_data>\n");
    ASSERT_EQ(diagnostics_setup_application(DIAG_RUNTIME_FLAGS), 0);
    EXPECT_EQ(diagnostics_is_set_up(), 1);
    // The wide mask reads back the low flag bits together. The application set-up has added its
    // own flag to those passed in.
    EXPECT_EQ(diagnostics_flag_set(0xffff), DIAG_RUNTIME_FLAGS | DIAG_APPLICATION);
    std::fprintf(stderr, "this run\n");
    EXPECT_EQ(read_file(path("stderr.txt")), "earlier run\nthis run\n");  // unbuffered
    EXPECT_FALSE(exists(path("stdout.txt")));
    EXPECT_STREQ(diagnostics_data_dir(), "C:\\data");
    EXPECT_STREQ(diagnostics_symstore(), "https://sym.example");
    EXPECT_EQ(diagnostics_proxy_enabled(), 1);
    // Joined from the separate server name and port elements of the init data.
    EXPECT_STREQ(diagnostics_proxy(), "proxy:3128");
    // The C runtime reports null while no handler is installed.
    EXPECT_NE(_get_invalid_parameter_handler(), nullptr);

    // A second set-up is refused and changes nothing.
    EXPECT_EQ(diagnostics_setup_application(DIAG_RUNTIME_FLAGS), -178);
    EXPECT_STREQ(diagnostics_data_dir(), "C:\\data");

    // A store read from the init data takes precedence over one offered later.
    diagnostics_store_symstore("https://other.example");
    EXPECT_STREQ(diagnostics_symstore(), "https://sym.example");
}

// Windows shows what these prevent, Wine does not: the set-up is asked what it set.
TEST_F(DiagnosticsSetup, NoErrorBoxesNoInheritedLogAndStackKeptForTheCrashPath) {
    SetErrorMode(0);
    _set_error_mode(_OUT_TO_DEFAULT);
    ASSERT_EQ(diagnostics_setup_application(DIAG_RUNTIME_FLAGS), 0);
    // Children inherit the mode, so neither we nor a task wait on a box nobody sees.
    const UINT wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
    EXPECT_EQ(GetErrorMode() & wanted, wanted);
    // The C library's messages (abort's among them) go to stderr.txt, not into a box.
    EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), _OUT_TO_STDERR);
    // stderr.txt reaches a task only as the stream it is given, never as a copy of ours.
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(2)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    // Asking for nothing reads back the guarantee in force.
    ULONG guarantee = 0;
    ASSERT_TRUE(SetThreadStackGuarantee(&guarantee));
    EXPECT_GE(guarantee, DIAG_STACK_GUARANTEE);
}

TEST_F(DiagnosticsSetup, GraphicsSetUpUsesItsOwnFilesAndReadsTheInitData) {
    write_file(path("init_data.xml"), "<app_init_data>\n<vorna_dir>C:\\gfx</vorna_dir>\n</app_init_data>\n");
    ASSERT_EQ(diagnostics_setup_graphics(DIAG_RUNTIME_FLAGS), 0);
    EXPECT_EQ(diagnostics_flag_set(0xffff), DIAG_RUNTIME_FLAGS | DIAG_APPLICATION);
    std::fprintf(stderr, "graphics\n");
    EXPECT_EQ(read_file(path("stderrgfx.txt")), "graphics\n");
    // The graphics program must leave the application's log name alone, even in the same
    // directory.
    EXPECT_FALSE(exists(path("stderr.txt")));
    EXPECT_STREQ(diagnostics_data_dir(), "C:\\gfx");
}

TEST_F(DiagnosticsSetup, AppendAndOverwriteOfOneStreamAreRefused) {
    // For one stream, the redirect flag appends and the overwrite flag starts empty, so the pair
    // contradicts itself.
    for (int flags : {DIAG_REDIRECT_STDERR | DIAG_OVERWRITE_STDERR,
                      DIAG_REDIRECT_STDOUT | DIAG_OVERWRITE_STDOUT}) {
        EXPECT_EQ(diagnostics_setup(flags, path("out").c_str(), path("err").c_str()), -178)
            << flags;
        // A repeated set-up is refused with the same -178. Shutting down here makes sure that the
        // second row fails for its own flags.
        diagnostics_shutdown();
    }
    // The refusal has to come before a file is opened or created.
    EXPECT_FALSE(exists(path("err.txt")));
    EXPECT_FALSE(exists(path("out.txt")));
}

TEST_F(DiagnosticsSetup, ArchiveAndOverwrite) {
    write_file(path("err.txt"), "old errors\n");
    write_file(path("out.txt"), "old output\n");
    // Archiving must happen before overwriting, or the old text would be lost. The paths carry no
    // extension: the set-up adds .txt for the live file and .old for the archive.
    ASSERT_EQ(diagnostics_setup(DIAG_ARCHIVE_STDERR | DIAG_ARCHIVE_STDOUT | DIAG_OVERWRITE_STDERR |
                                    DIAG_OVERWRITE_STDOUT,
                                path("out").c_str(), path("err").c_str()),
              0);
    std::fprintf(stdout, "new output\n");
    // Standard output is buffered when it goes to a file, so the text has to be flushed before it
    // can be read back.
    std::fflush(stdout);
    EXPECT_EQ(read_file(path("err.old")), "old errors\n");
    EXPECT_EQ(read_file(path("out.old")), "old output\n");
    EXPECT_EQ(read_file(path("err.txt")), "");
    EXPECT_EQ(read_file(path("out.txt")), "new output\n");
    // Without the application flag nothing is read from init data.
    EXPECT_STREQ(diagnostics_data_dir(), "");
}

TEST_F(DiagnosticsSetup, UnopenableStreamFileFails) {
    // The parent directory does not exist, so the open itself fails, with a code different from
    // that of refused flags.
    EXPECT_EQ(diagnostics_setup(DIAG_REDIRECT_STDERR, path("out").c_str(),
                                path("missing\\dir\\err").c_str()),
              -108);
}

TEST_F(DiagnosticsSetup, RotationAtTheLimit) {
    // Rotation needs a size above the limit: 3u << 20 is 3145728 bytes and exceeds 2097152, while
    // exactly 2097152 stays. The 2000-byte rows differ only in the limit, which decides them.
    struct {
        size_t size;
        int stderr_limit;  // 0: the default 2 MiB
        bool rotated;
    } cases[] = {
        {3u << 20, 0, true},
        {2097152, 0, false},  // exactly at the limit
        {2000, 0, false},
        {2000, 1000, true},
    };
    for (const auto& c : cases) {
        std::string text(c.size, 'e');
        write_file(path("err.txt"), text);
        // An archive left by the previous row would otherwise make an unrotated file look rotated.
        DeleteFileA(path("err.old").c_str());
        ASSERT_EQ(diagnostics_setup(DIAG_REDIRECT_STDERR, path("out").c_str(),
                                    path("err").c_str()),
                  0);
        diagnostics_set_log_limits(0, c.stderr_limit);
        // Success is returned whether or not a file was rotated, so the files themselves have to
        // be checked.
        EXPECT_EQ(diagnostics_rotate_logs(), 0);
        // This line shows where the stream points after the call: into a new file after a
        // rotation, or at the end of the old text.
        std::fprintf(stderr, "after\n");
        if (c.rotated) {
            EXPECT_EQ(read_file(path("err.old")).size(), c.size);
            EXPECT_EQ(read_file(path("err.txt")), "after\n");
        } else {
            EXPECT_FALSE(exists(path("err.old"))) << c.size;
            EXPECT_EQ(read_file(path("err.txt")), text + "after\n");
        }
        // Without a shutdown the set-up of the next row would be refused.
        diagnostics_shutdown();
        // Puts the default back so that the small limit of the last row cannot reach later tests.
        diagnostics_set_log_limits(2097152, 2097152);
    }
}

TEST_F(DiagnosticsSetup, TraceLinesCountTowardsRotation) {
    ASSERT_EQ(diagnostics_setup(DIAG_REDIRECT_STDERR | DIAG_TRACE_STDERR, path("out").c_str(),
                                path("err").c_str()),
              0);
    int written = diagnostics_trace("value %d", 42);
    std::string text = read_file(path("err.txt"));
    EXPECT_EQ(written, static_cast<int>(text.size()));  // characters, before line-end translation
    // The pattern fixes the whole line: date and time, the word TRACE, a number in brackets, the
    // message and one line end.
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\] TRACE \[\d+\]: value 42\n)")))
        << text;

    // Other output does not count; the trace line alone crosses a limit of 10 bytes.
    diagnostics_set_log_limits(0, 10);
    EXPECT_EQ(diagnostics_rotate_logs(), 0);
    // The complete line moves to the archive, and the live file starts empty.
    EXPECT_EQ(read_file(path("err.old")), text);
    EXPECT_EQ(read_file(path("err.txt")), "");
    diagnostics_set_log_limits(0, 2097152);
}

TEST_F(DiagnosticsSetup, NoTraceWithoutTraceFlags) {
    ASSERT_EQ(diagnostics_setup(DIAG_REDIRECT_STDERR, path("out").c_str(), path("err").c_str()), 0);
    // Zero characters written is the normal answer when tracing is off, not an error.
    EXPECT_EQ(diagnostics_trace("quiet"), 0);
    EXPECT_EQ(read_file(path("err.txt")), "");
}

TEST_F(DiagnosticsSetup, InstallDirectoryFromTheRegistry) {
    const char* key = "SOFTWARE\\Quorvane\\VORNA Setup";
    HKEY h;
    DWORD disposition = 0;
    // Creating a key under the machine hive usually needs elevated rights; without them the test
    // stops here. The disposition records whether the key was there before.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              &disposition),
              ERROR_SUCCESS);
    const char value[] = "C:\\Program Files\\Client";
    // The size includes the terminating null, as a REG_SZ value requires.
    RegSetValueExA(h, "INSTALLDIR", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    int rc = diagnostics_setup_application(DIAG_RUNTIME_FLAGS);
    // The registry is restored before the result is asserted, because a failed ASSERT leaves the
    // test at once and the value would stay behind. The key is deleted only if this test created
    // it.
    RegDeleteValueA(h, "INSTALLDIR");
    RegCloseKey(h);
    if (disposition == REG_CREATED_NEW_KEY) RegDeleteKeyA(HKEY_LOCAL_MACHINE, key);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(diagnostics_install_dir(), value);
    // No init data file: the other extras stay empty.
    EXPECT_STREQ(diagnostics_data_dir(), "");
    EXPECT_STREQ(diagnostics_proxy(), "");
}

TEST_F(DiagnosticsSetup, AbortedMarkAndSymbolServerSettings) {
    EXPECT_EQ(diagnostics_was_aborted(), 0);
    diagnostics_mark_aborted();
    EXPECT_EQ(diagnostics_was_aborted(), 1);
    EXPECT_STREQ(diagnostics_vendor_symbol_server(), DIAG_DEFAULT_VENDOR_SYMBOL_SERVER);
    EXPECT_STREQ(diagnostics_maker_symbol_store(), "");
    // Null leaves the default vendor server in force while the maker store is set.
    diagnostics_set_symbol_servers(nullptr, "https://maker.example");
    EXPECT_STREQ(diagnostics_vendor_symbol_server(), DIAG_DEFAULT_VENDOR_SYMBOL_SERVER);
    EXPECT_STREQ(diagnostics_maker_symbol_store(), "https://maker.example");
    // Empties the maker store again, so the next test in this process does not inherit it.
    diagnostics_set_symbol_servers(nullptr, "");
}
