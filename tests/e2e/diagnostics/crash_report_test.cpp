// crash_app in a temporary slot: what "stderr.txt" holds after each kind of crash, and the
// exit code the client sees.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "vorna_version.h"

namespace {

// Relative to HKEY_CURRENT_USER. The value lives in the user's registry, not in the slot, so it
// outlasts a test unless it is removed.
const char* const SETTINGS_KEY = "SOFTWARE\\Quorvane\\VORNA Diagnostics";

// The folder of the running test program, without a trailing separator: "C:\b\t.exe" gives "C:\b".
// Callers add their own backslash.
std::string program_dir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/"));
}

// Text mode turns "\r\n" into "\n" on Windows, so the expected texts can be written with a bare
// "\n". A file that can't be opened gives an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RUN {
    DWORD exit_code = 0;
    ULONGLONG elapsed_ms = 0;  // from the start to the end of the process
    std::string report;        // stderr.txt
};

// Gives each test its own slot folder and runs crash_app with that folder as its current one. A
// test calls run() and then examines the RUN it returns, whose report was read after the process
// had ended.
class CrashReport : public ::testing::Test {
protected:
    std::string slot;

    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // GetTempPathA's result ends with a backslash, so the name is appended directly. The
        // process id and the test's name keep test programs running at the same time, and the
        // tests within one, out of each other's folders.
        slot = std::string(temp) + "crash_slot_" + std::to_string(GetCurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        CreateDirectoryA(slot.c_str(), nullptr);
    }

    void TearDown() override {
        // Repeated here for a test that leaves before switching the monitor off itself; otherwise
        // the value would stay on for later runs.
        set_capture_messages(false);
        // A failed test keeps its slot, with "stderr.txt" in it, for a look afterwards.
        if (!HasFailure()) {
            std::string command = "cmd /c rmdir /s /q \"" + slot + "\" >NUL 2>NUL";
            std::system(command.c_str());
        }
    }

    // Switches the message monitor on for processes started from now on, in this prefix.
    static void set_capture_messages(bool on) {
        HKEY key;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        if (on) {
            DWORD one = 1;
            RegSetValueExA(key, "CaptureMessages", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&one), sizeof one);
        } else {
            // Removed rather than set to 0, so that "off" is the same state as a key that never
            // had the value.
            RegDeleteValueA(key, "CaptureMessages");
        }
        RegCloseKey(key);
    }

    void write_slot_file(const char* name, const std::string& text) const {
        // Binary mode writes the text byte for byte. The stream is a temporary, closed at the end
        // of this statement, so the file is complete before a program is started.
        std::ofstream(slot + "\\" + name, std::ios::binary) << text;
    }

    // crash_app from the build folder, or the one at `program`.
    RUN run(const std::string& arguments, const std::string& program = "") {
        RUN result;
        std::string exe = program.empty() ? program_dir() + "\\crash_app.exe" : program;
        // The program is given only through the command line, so its path is quoted: without the
        // quotes, a space in it would make the end of the program's name ambiguous.
        std::string command = "\"" + exe + "\" " + arguments;
        // CreateProcessA takes a pointer to non-const characters, so the command goes into a
        // buffer of its own, with the terminating null added by hand.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        BOOL started = FALSE;
        // Wine under load sometimes refuses a process start with 1359; that one is retried.
        for (int attempt = 0; attempt < 10 && !started; ++attempt) {
            // The slot becomes the current folder of crash_app, which is why its "stderr.txt" is
            // looked for there.
            started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     slot.c_str(), &si, &pi);
            // Any other error ends the attempts at once. With 1359 each time, the loop sleeps ten
            // times 200 ms, 2 s in all, before the start counts as failed.
            if (!started && GetLastError() != 1359) break;
            if (!started) Sleep(200);
        }
        EXPECT_TRUE(started) << command << ": " << GetLastError();
        // The caller gets exit code 0 and an empty report, so its own expectations fail as well.
        if (!started) return result;
        const ULONGLONG started_at = GetTickCount64();
        // A process that hangs is ended after 90 s. The second wait lets it really finish, so that
        // the exit code read below is final and nothing is still writing the report.
        if (WaitForSingleObject(pi.hProcess, 90000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << command << " did not end";
            TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 5000);
        }
        result.elapsed_ms = GetTickCount64() - started_at;
        GetExitCodeProcess(pi.hProcess, &result.exit_code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        result.report = read_file(slot + "\\stderr.txt");
        return result;
    }
};

// The offsets of the parts, which must be found and increase.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
    // The search goes on behind the end of the last match, so other text may stand between the
    // parts, and a part listed twice must occur twice. The ASSERT leaves only this function; the
    // calling test continues with its next check.
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << part << "\"\n"
                                            << text;
        at = found + part.size();
    }
}

std::string message_section(const std::string& report) {
    const std::string head = "\n*** Debug Message Dump ****\n";
    size_t start = report.find(head);
    size_t end = report.find("*** Foreground Window Data ***");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<none>";
    return report.substr(start + head.size(), end - start - head.size());
}

// The call stack of the first thread block that carries an exception record.
std::string crashed_thread_callstack(const std::string& report) {
    size_t block = report.find("*** Dump of thread ID ");
    size_t record = report.find("- Unhandled Exception Record -", block);
    const std::string head = "- Callstack -\nChildEBP RetAddr  Args to Child\n";
    size_t start = report.find(head, record);
    if (block == std::string::npos || record == std::string::npos || start == std::string::npos)
        return "<none>";
    start += head.size();
    return report.substr(start, report.find("\n\n", start) + 1 - start);
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST_F(CrashReport, NullReadReportHasEverySectionInOrder) {
    // An unhandled exception's code becomes the exit code, here the one for an access violation.
    RUN r = run("null-read");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // The record's heading is listed twice: first as the filter writes it, then inside the block
    // of a thread. Since the search only moves forward, the second one has to come after "*** Dump
    // of thread ID ".
    expect_in_order(r.report, {
                                  "\n\nUnhandled Exception Detected...\n\n",
                                  "- Unhandled Exception Record -\n",
                                  "Reason: Access Violation (0xc0000005) at address 0x",
                                  " read attempt to address 0x00000000\n\n",
                                  "Engaging VORNA Windows Runtime Debugger...\n\n",
                                  "********************\n",
                                  "VORNA Windows Runtime Debugger Version 7.2.4\n",
                                  "Dump Timestamp    : ",
                                  "Install Directory : ",
                                  "Data Directory    : ",
                                  "Project Symstore  : ",
                                  "Debugger Engine   : ",
                                  "Symbol Search Path: ",
                                  "ModLoad: ",
                                  "*** Dump of the Process Statistics: ***\n",
                                  "- I/O Operations Counters -\n",
                                  "- Working Set Size -\n",
                                  "*** Dump of thread ID ",
                                  "- Unhandled Exception Record -\n",
                                  "- Registers -\nrax=",
                                  "- Callstack -\nChildEBP RetAddr  Args to Child\n",
                                  "!crash_null_read+",
                                  "!main+",
                                  "\n*** Debug Message Dump ****\n",
                                  "*** Foreground Window Data ***\n    Window Name      : ",
                                  "Exiting...\n",
                              });
    // The crash monitor's own thread is never dumped: one block per job thread (main, timer).
    EXPECT_EQ(count(r.report, "*** Dump of thread ID "), 2u) << r.report;
    EXPECT_EQ(message_section(r.report), "\n\n");  // "CaptureMessages" unset: empty
}

TEST_F(CrashReport, ReasonLinesAndExitCodes) {
    struct {
        const char* kind;
        DWORD exit_code;
        const char* reason;
        const char* frame;  // a function of ours the call stack must name, or ""
    } cases[] = {
        {"null-write", 0xC0000005u, "Reason: Access Violation (0xc0000005) at address 0x",
         "!crash_null_write+"},
        {"divide-by-zero", 0xC0000094u, "Reason: Integer Divide by Zero (0xc0000094) at address 0x",
         "!crash_divide_by_zero+"},
        {"stack-overflow", 0xC00000FDu, "Reason: Stack Overflow (0xc00000fd) at address 0x",
         "!crash_stack_overflow+"},
        {"invalid-parameter", 0x80000003u,
         "ERROR: Invalid parameter detected in function crash_invalid_parameter. File: "
         "crash_app.cpp Line: 42\nERROR: Expression: buffer != nullptr\n",
         "!crash_invalid_parameter+"},
        {"breakpoint-aborted", static_cast<DWORD>(-197),
         "Reason: Breakpoint Encountered (0x80000003) at address 0x", "!crash_breakpoint_aborted+"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        RUN r = run(c.kind);
        EXPECT_EQ(r.exit_code, c.exit_code);
        expect_in_order(r.report, {c.reason, "VORNA Windows Runtime Debugger Version", "Exiting...\n"});
        if (*c.frame) {
            EXPECT_NE(r.report.find(c.frame), std::string::npos) << r.report;
        }
    }
    RUN w = run("null-write");
    EXPECT_NE(w.report.find(" write attempt to address 0x00000000\n"), std::string::npos);
}

TEST_F(CrashReport, CrashOnAnotherThread) {
    RUN r = run("second-thread");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // The crashing thread's block carries the record; the main thread is dumped too, waiting
    // for it.
    EXPECT_EQ(count(r.report, "- Unhandled Exception Record -"), 2u) << r.report;
    expect_in_order(r.report, {"Exiting...\n"});
    EXPECT_NE(r.report.find("!crash_null_read+"), std::string::npos);
    // Both names are needed: the function that faulted and the one that led to it on the second
    // thread.
    EXPECT_NE(r.report.find("!crash_on_second_thread+"), std::string::npos);
}

TEST_F(CrashReport, TwoThreadsCrashingAtOnceAreBothReported) {
    RUN r = run("two-threads");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // Each filter writes its record once, and each thread block shows it again.
    EXPECT_EQ(count(r.report, "Unhandled Exception Detected..."), 2u) << r.report;
    EXPECT_EQ(count(r.report, "- Unhandled Exception Record -"), 4u) << r.report;
    // Two filters ran, yet the closing line may appear only once: the crashes share one ending.
    EXPECT_EQ(count(r.report, "Exiting...\n"), 1u);
}

// A crash while the crashing thread holds a lock of the C library (the heap, the standard-error
// stream) that the report would need if it went through the library; other threads keep
// asking for the heap meanwhile. The report is still whole and the process ends with the code.
TEST_F(CrashReport, CrashUnderALibraryLockIsReportedWholeAndEnds) {
    struct {
        const char* kind;
        std::vector<std::string> frames;  // functions of ours the faulting threads' stacks name
    } cases[] = {
        {"heap-locked", {"!crash_null_read+", "!crash_holding_heap_lock+"}},
        {"stream-locked", {"!crash_in_stream_call+"}},
        {"two-threads-heap-locked", {"!crash_null_read+", "!crash_null_write+"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Several kinds share one slot, so the previous report is removed and the counts and the
        // order below see this kind's alone.
        DeleteFileA((slot + "\\stderr.txt").c_str());
        RUN r = run(c.kind);
        EXPECT_EQ(r.exit_code, 0xC0000005u);
        // Far below the 90 s that run() allows, so a report that stalls on a held lock for a while
        // fails here even if it ends in the end.
        EXPECT_LT(r.elapsed_ms, 10000u);
        expect_in_order(r.report, {
                                      "\n\nUnhandled Exception Detected...\n\n",
                                      "Reason: Access Violation (0xc0000005) at address 0x",
                                      "Engaging VORNA Windows Runtime Debugger...\n\n",
                                      "VORNA Windows Runtime Debugger Version 7.2.4\n",
                                      "Dump Timestamp    : ",
                                      "ModLoad: ",
                                      "*** Dump of the Process Statistics: ***\n",
                                      "*** Dump of thread ID ",
                                      "- Unhandled Exception Record -\n",
                                      "- Registers -\nrax=",
                                      "- Callstack -\nChildEBP RetAddr  Args to Child\n",
                                      "\n*** Debug Message Dump ****\n",
                                      "*** Foreground Window Data ***\n",
                                      "Exiting...\n",
                                  });
        // Looked for anywhere in the report, because with two faulting threads the order of their
        // blocks is not settled.
        for (const std::string& frame : c.frames)
            EXPECT_NE(r.report.find(frame), std::string::npos) << frame << "\n"
                                                               << r.report;
        EXPECT_EQ(count(r.report, "Exiting...\n"), 1u);
    }
}

TEST_F(CrashReport, CapturedDebugMessages) {
    // Set before the start, since only a process started afterwards sees it. run() returns after
    // the process has ended, so it can be switched off again straight away.
    set_capture_messages(true);
    RUN r = run("null-read --messages 3");
    set_capture_messages(false);
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    std::string section = message_section(r.report);
    expect_in_order(section, {"] debug message 1\n", "] debug message 2\n", "] debug message 3\n"});
    EXPECT_EQ(count(section, "debug message"), 3u) << section;
    // Each line starts with the local time it arrived, as "[21-Dec-2026 14:05:09] ".
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME today;
    GetLocalTime(&today);
    char date[32];
    // Builds the date part with its trailing space, as "[21-Dec-2026 ". wMonth counts from 1 and
    // the table from 0, so December, 12, takes entry 11.
    std::snprintf(date, sizeof date, "[%02d-%s-%04d ", today.wDay, months[today.wMonth - 1],
                  today.wYear);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix: nothing may stand before the first message.
    EXPECT_EQ(section.rfind(date, 0), 0u) << section;
    // The date part is 13 characters and a time such as "14:05:09" is 8, so the closing bracket of
    // the first message must be at offset 21.
    EXPECT_EQ(section.find("] debug message 1\n"), std::string(date).size() + 8) << section;
}

TEST_F(CrashReport, TheFiftyFirstMessageDropsTheFirst) {
    set_capture_messages(true);
    RUN r = run("null-read --messages 51");
    set_capture_messages(false);
    std::string section = message_section(r.report);
    // 51 messages were sent and 50 are kept.
    EXPECT_EQ(count(section, "debug message"), 50u) << section;
    // The line break in the text matters: without it, "debug message 1" would also match messages
    // 10 to 19.
    EXPECT_EQ(section.find("] debug message 1\n"), std::string::npos);
    // Message 2 is now the oldest one kept, and the newest is there too, so the drop happened at
    // the front.
    expect_in_order(section, {"] debug message 2\n", "] debug message 51\n"});
}

TEST_F(CrashReport, SegmentationFaultHandlerRunsOnceThenTheReport) {
    // The handler returns, the read faults again, and the default handling makes the report.
    RUN r = run("segv-handler");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // Once only: the C runtime sets a signal back to its default handling before it calls the
    // handler, so the second fault does not reach the handler again.
    EXPECT_EQ(count(r.report, "crash_app: segmentation-fault handler called\n"), 1u) << r.report;
    expect_in_order(r.report, {"crash_app: segmentation-fault handler called\n",
                               "Unhandled Exception Detected...",
                               " read attempt to address 0x00000000\n\n", "Exiting...\n"});
    EXPECT_EQ(count(r.report, "Unhandled Exception Detected..."), 1u) << r.report;
}

TEST_F(CrashReport, InitDataShapesTheSearchPathButTheLibrariesComeFromTheSystem) {
    const std::string store = "https://symbols.example.org/project";
    write_slot_file("init_data.xml",
                    "<app_init_data>\n<vorna_dir>C:\\no_such_vorna_dir</vorna_dir>\n<symstore>" +
                        store + "</symstore>\n</app_init_data>\n");
    RUN r = run("null-read");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    std::string cache = program_dir() + "\\symbols";
    expect_in_order(r.report, {
                                  "Data Directory    : C:\\no_such_vorna_dir\n",
                                  "Project Symstore  : " + store + "\n",
                                  "Loaded Library    : dbghelp.dll\n",
                                  "Loaded Library    : version.dll\n",
                                  "Symbol Search Path: ",
                                  "*https://msdl.microsoft.com/download/symbols;srv*" + cache + "*" + store + "\n",
                                  // What the engine searches, read back from it: the same
                                  // without the servers, so nothing is downloaded in a crash.
                                  "Local Symbol Path : " + slot + ";" + program_dir() + ";srv*" + cache + "\n",
                              });
    EXPECT_EQ(r.report.find("no_such_vorna_dir\\"), std::string::npos) << r.report;
}

TEST_F(CrashReport, LibrariesInTheSlotAreNeverLoaded) {
    // A slot's files come with the job. Loaded from there, a library would run inside the
    // crash path; these are not even libraries, so loading one would fail differently (193).
    for (const char* name : {"symsrv.dll", "srcsrv.dll", "dbghelp.dll"})
        write_slot_file(name, "not a library");
    RUN r = run("null-read");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // 126 is Windows' code for a module that was not found: the two files in the slot were not
    // even considered. dbghelp.dll does load, and its "ModLoad" line must show the system folder.
    expect_in_order(r.report, {"Loaded Library    : dbghelp.dll\n",
                               "LoadLibraryA( symsrv.dll ): GetLastError = 126\n",
                               "LoadLibraryA( srcsrv.dll ): GetLastError = 126\n",
                               "ModLoad: ", "\\system32\\dbghelp.dll"});
    // Exactly the two failures above, so no other library was tried in vain.
    EXPECT_EQ(count(r.report, "LoadLibraryA("), 2u) << r.report;
}

TEST_F(CrashReport, WithoutTheMonitorTheFilterEndsTheProcessItself) {
    RUN r = run("after-shutdown");
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // The last two literals have no comma between them and form one part, so the "not configured"
    // line must follow the reason line directly, after one blank line.
    expect_in_order(r.report, {
                                  "\n\nUnhandled Exception Detected...\n\n- Unhandled Exception Record -\n",
                                  " read attempt to address 0x00000000\n\n"
                                  "VORNA Windows Runtime Debugger not configured, terminating application...\n",
                              });
    // Neither the line that hands over to the debugger nor the row of asterisks that opens its
    // report may appear: the filter's own record is the whole output.
    EXPECT_EQ(r.report.find("Engaging"), std::string::npos) << r.report;
    EXPECT_EQ(r.report.find("********************"), std::string::npos) << r.report;
}

// Symbols as a volunteer's Windows sees them: its debugging-help library reads no DWARF, so the
// build also makes a crash_app without it (crash_app_pdb_only/), and here it runs with its PDB
// beside it, then without.
class CrashReportSymbols : public CrashReport {
protected:
    // A folder of the slot holding that crash_app, and its PDB when asked for.
    std::string install(bool with_pdb) {
        // Only the program and, if wanted, its PDB are copied, into a subfolder. run() still uses
        // the slot as the current folder, so a PDB is found because it lies beside the program,
        // not because it lies in the current folder.
        std::string from = program_dir() + "\\crash_app_pdb_only\\";
        std::string to = slot + "\\program";
        CreateDirectoryA(to.c_str(), nullptr);
        EXPECT_TRUE(CopyFileA((from + "crash_app.exe").c_str(), (to + "\\crash_app.exe").c_str(), FALSE));
        if (with_pdb)
            EXPECT_TRUE(CopyFileA((from + "crash_app.pdb").c_str(), (to + "\\crash_app.pdb").c_str(), FALSE));
        // Passed to run() as `program`, in place of the crash_app in the build folder.
        return to + "\\crash_app.exe";
    }
};

TEST_F(CrashReportSymbols, FramesAndLinesFromThePdbBesideTheProgram) {
    RUN r = run("null-read", install(true));
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // The version comes from the program's version resource.
    EXPECT_NE(r.report.find("\\program\\crash_app.exe (" VORNA_VERSION ".0) (PDB Symbols Loaded)\n"), std::string::npos)
        << r.report;
    std::smatch frame;
    // The offset and the line number may be any; group 1 is the source file's name. The match
    // refers into r.report, which therefore has to stay unchanged until the group is copied below.
    ASSERT_TRUE(std::regex_search(
        r.report, frame, std::regex(R"(crash_app!crash_null_read\+0x[0-9a-f]+ \((\S*crash_app\.cpp):[0-9]+\))")))
        << r.report;
    // Named from the source root, as it is found in any checkout of the sources. Wine's library
    // puts the current folder in front of a relative name; Windows' shows the name as stored.
    std::string file = frame[1].str();
    // Takes off the slot and the backslash after it, if the name starts with them, so both forms
    // compare equal.
    if (file.rfind(slot + "\\", 0) == 0) file = file.substr(slot.size() + 1);
    EXPECT_EQ(file, "tests\\tasks\\crash_app\\crash_app.cpp") << r.report;
    // For a missing file GetFileAttributesA returns a value with every bit set, the directory bit
    // included. A 0 here therefore shows both that the file exists and that it is not a folder.
    EXPECT_EQ(GetFileAttributesA((VORNA_SOURCE_DIR "/" + file).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << file;
    // The caller has its line too, so symbols work further up the stack and not just in the
    // faulting function.
    EXPECT_TRUE(std::regex_search(r.report, std::regex(R"(crash_app!main\+0x[0-9a-f]+ \(\S*crash_app\.cpp:[0-9]+\))")))
        << r.report;
}

TEST_F(CrashReportSymbols, WithoutThePdbModulesAndAddressesStill) {
    RUN r = run("null-read", install(false));
    EXPECT_EQ(r.exit_code, 0xC0000005u);
    // The module and its version are still listed, as they don't come from the PDB. In the call
    // stack the function's name is empty and its offset 0, followed by the lookup's error and the
    // plain address.
    expect_in_order(r.report, {"\\program\\crash_app.exe (" VORNA_VERSION ".0) (", "- Callstack -\n",
                               "crash_app!+0x0 SymFromAddr(): GetLastError = ", "Address = '",
                               "Exiting...\n"});
    // Searched in the whole report, so no module may claim PDB symbols.
    EXPECT_EQ(r.report.find("PDB Symbols Loaded"), std::string::npos) << r.report;
    // The function's name may not turn up anywhere: without its PDB, this build gives the report
    // nothing to name it from.
    EXPECT_EQ(r.report.find("crash_null_read"), std::string::npos) << r.report;
}

// A call stack too long to print whole: its first 64 frames, one line saying how many were left
// out, and its last 16. A stack overflow in a large frame faults inside the compiler's stack
// probe, and the walk goes on from there through the recursion to the thread's start.
TEST_F(CrashReportSymbols, ALongCallStackShowsBothEndsAndHowManyFramesLieBetween) {
    struct {
        const char* kind;
        DWORD exit_code;
        const char* innermost;  // the first frame's function
        const char* recursing;  // the function that repeats
        unsigned long min_left_out;
    } cases[] = {
        {"stack-overflow", 0xC00000FDu, "vorna_stack_probe", "crash_stack_overflow", 100},
        {"deep-null-read", 0xC0000005u, "crash_null_read", "crash_deep_in_recursion", 9900},
    };
    const std::regex gap(
        R"(\n\.\.\. ([0-9]+) frames left out: the first 64 and the last 16 are shown \.\.\.\n)");
    auto lines = [](const std::string& text) { return count(text, "\n"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        DeleteFileA((slot + "\\stderr.txt").c_str());
        RUN r = run(c.kind, install(true));
        EXPECT_EQ(r.exit_code, c.exit_code);
        std::string stack = crashed_thread_callstack(r.report);
        std::smatch left_out;
        ASSERT_TRUE(std::regex_search(stack, left_out, gap)) << stack;
        std::string first = stack.substr(0, left_out.position(0) + 1);
        std::string last = stack.substr(left_out.position(0) + left_out.length(0));
        const std::regex recursing(std::string("crash_app!") + c.recursing +
                                   R"(\+0x[0-9a-f]+ \(\S*crash_app\.cpp:[0-9]+\) \n)");
        auto recursions = [&](const std::string& text) {
            return static_cast<size_t>(std::distance(
                std::sregex_iterator(text.begin(), text.end(), recursing), std::sregex_iterator()));
        };
        // Above the line: where it faulted, then the same function over and over.
        EXPECT_EQ(lines(first), 64u) << stack;
        EXPECT_LT(first.find(std::string("crash_app!") + c.innermost + "+"), first.find('\n'))
            << stack;
        EXPECT_EQ(recursions(first), 63u) << stack;
        // Below it: the last of the recursion, the function that began it, the thread's start.
        EXPECT_EQ(lines(last), 16u) << stack;
        EXPECT_GE(recursions(last), 1u) << stack;
        expect_in_order(last, {std::string("crash_app!") + c.recursing + "+", "crash_app!main+",
                               "RtlUserThreadStart+"});
        EXPECT_GE(std::stoul(left_out[1].str()), c.min_left_out);
        EXPECT_EQ(stack.find("StackWalk()"), std::string::npos) << stack;
        // The report stays the size of any other: the module list and two short threads.
        EXPECT_LT(r.report.size(), 64u * 1024) << r.report;
        expect_in_order(r.report, {"Engaging VORNA Windows Runtime Debugger...", "Exiting...\n"});
    }
}
