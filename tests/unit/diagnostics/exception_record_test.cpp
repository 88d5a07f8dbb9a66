// The exception record block of a crash report, from records built here: the access-violation
// details, the delay-load lines and the ordinary reason line.
#include <windows.h>
#include <delayimp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "diagnostics/state.h"

namespace {

// The block as write_exception_record puts it on standard error.
std::string record_block(const EXCEPTION_RECORD& record) {
    // The process id in the file name keeps test processes running at the same time from
    // overwriting each other's file.
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "exception_record_" +
                       std::to_string(GetCurrentProcessId()) + ".txt";
    // EXCEPTION_POINTERS takes a non-const record, so the const argument is copied; the context
    // stays all zero.
    EXCEPTION_RECORD copy = record;
    CONTEXT context{};
    EXCEPTION_POINTERS pointers{&copy, &context};
    // write_exception_record writes to standard error, so the stream is pointed at the file first.
    // If that fails, the returned marker matches no expected block and the calling test fails.
    if (!std::freopen(path.c_str(), "w", stderr)) return "<no file>";
    write_exception_record(&pointers);
    std::fflush(stderr);
    // Reopening on NUL closes the file so it can be read and deleted. Standard error stays on NUL
    // afterwards, so later output to it in this process is lost.
    std::freopen("NUL", "w", stderr);
    // Text mode turns CR LF back into a single line feed, which the expected strings rely on.
    std::ifstream in(path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    in.close();
    DeleteFileA(path.c_str());
    return text;
}

// NumberParameters starts at 0 and doubles as the write index, so {1, 0x10} fills slots 0 and 1
// and leaves the count at 2. The list must fit the record's fixed array of 15.
EXCEPTION_RECORD make_record(DWORD code, void* address, std::initializer_list<ULONG_PTR> params) {
    EXCEPTION_RECORD r{};
    r.ExceptionCode = code;
    r.ExceptionAddress = address;
    for (ULONG_PTR p : params) r.ExceptionInformation[r.NumberParameters++] = p;
    return r;
}

std::string pointer_text(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace

// Whole blocks are compared, so spacing counts: an access violation without detail still ends in a
// space before the line feeds, while the other reasons do not. Detail addresses have at least
// eight digits, so 0x10 is expected as 0x00000010.
TEST(ExceptionRecord, ReasonLines) {
    void* at = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x140001537ull));
    const std::string head = "- Unhandled Exception Record -\n";
    const std::string where = " at address 0x" + pointer_text(at);
    struct {
        EXCEPTION_RECORD record;
        std::string block;
    } cases[] = {
        {make_record(0xC0000005u, at, {0, 0}),
         "Reason: Access Violation (0xc0000005)" + where + " read attempt to address 0x00000000\n\n"},
        {make_record(0xC0000005u, at, {1, 0x10}),
         "Reason: Access Violation (0xc0000005)" + where + " write attempt to address 0x00000010\n\n"},
        // Addresses above 4 GiB are printed whole.
        {make_record(0xC0000005u, at, {0, 0x7ffe12345678ull}),
         "Reason: Access Violation (0xc0000005)" + where +
             " read attempt to address 0x7FFE12345678\n\n"},
        // A data-execution fault (8) or a record without both parameters has no detail.
        {make_record(0xC0000005u, at, {8, 0x10}),
         "Reason: Access Violation (0xc0000005)" + where + " \n\n"},
        {make_record(0xC0000005u, at, {}), "Reason: Access Violation (0xc0000005)" + where + " \n\n"},
        {make_record(0x80000003u, at, {}), "Reason: Breakpoint Encountered (0x80000003)" + where + "\n\n"},
        {make_record(0xC00000FDu, at, {}), "Reason: Stack Overflow (0xc00000fd)" + where + "\n\n"},
        {make_record(0x12345678u, at, {}), "Reason: Unknown exception (0x12345678)" + where + "\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(record_block(c.record), head + c.block);
    }
}

TEST(ExceptionRecord, DelayLoadFailuresNameTheLibraryAndFunction) {
    // The helper's record holds the descriptor and the import slot before the library name;
    // both are filled with values that are not text.
    FARPROC slot = nullptr;
    DelayLoadInfo by_name{};
    by_name.cb = sizeof by_name;
    by_name.pidd = reinterpret_cast<PCImgDelayDescr>(static_cast<ULONG_PTR>(0x10));
    by_name.ppfn = &slot;
    by_name.szDll = "plugin.dll";
    by_name.dlp.fImportByName = TRUE;
    by_name.dlp.szProcName = "plugin_entry";
    // The copy keeps the library name and slot. Name and ordinal share a union, so storing 7
    // overwrites the name pointer and fImportByName alone tells which one is valid.
    DelayLoadInfo by_ordinal = by_name;
    by_ordinal.dlp.fImportByName = FALSE;
    by_ordinal.dlp.dwOrdinal = 7;
    // The record carries the structure's address as its first parameter. Taking it by reference
    // matters: a by-value parameter would be gone before the block is written.
    auto info = [](DelayLoadInfo& i) { return reinterpret_cast<ULONG_PTR>(&i); };

    const std::string head = "- Unhandled Exception Record -\n";
    // The low word of the code is the Windows error: 0x7E, module not found, names only the
    // library, while 0x7F, procedure not found, names the function too.
    EXPECT_EQ(record_block(make_record(0xC06D007Eu, nullptr, {info(by_name)})),
              head + "Delay Load Failure: Attempting to load 'plugin.dll' failed.\n\n");
    EXPECT_EQ(record_block(make_record(0xC06D007Fu, nullptr, {info(by_name)})),
              head + "Delay Load Failure: Attempting to find 'plugin_entry' in 'plugin.dll' failed.\n\n");
    EXPECT_EQ(record_block(make_record(0xC06D007Fu, nullptr, {info(by_ordinal)})),
              head + "Delay Load Failure: Attempting to find '#7' in 'plugin.dll' failed.\n\n");
}

TEST(ExceptionRecord, LibraryLoadingCodesPrintTheSystemTextAlone) {
    // The system's wording can differ between machines, so just the heading, the missing "Reason:"
    // and the closing blank line are checked.
    std::string block = record_block(make_record(0xC0000135u, nullptr, {}));
    // Stopping here on a mismatch also guarantees that the block is long enough for the size() - 2
    // below.
    ASSERT_EQ(block.rfind("- Unhandled Exception Record -\n", 0), 0u) << block;
    EXPECT_EQ(block.find("Reason:"), std::string::npos) << block;
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n") << block;
}
