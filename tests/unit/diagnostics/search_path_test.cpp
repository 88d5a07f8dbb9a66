#include "diagnostics/search_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const VENDOR = "https://symbols.vendor.example/download/symbols";
const char* const MAKER = "https://maker.example/symstore";

std::string build(SYMBOL_SEARCH_INPUT in) {
    char out[SYMBOL_PATH_SIZE];
    build_symbol_search_path(in, out, sizeof out);
    return out;
}

// A complete input for an application, so that a test changes just the fields it is about. The
// store is a parameter because an empty one switches off the server entries.
SYMBOL_SEARCH_INPUT job(const char* store) {
    SYMBOL_SEARCH_INPUT in;
    in.current_dir = "C:\\slots\\3";
    in.program_path = "C:\\apps\\wrapper.exe";
    in.nt_symbol_path = "D:\\sym";
    in.nt_alt_symbol_path = "E:\\alt";
    in.application = true;
    in.project_store = store;
    in.vendor_server = VENDOR;
    in.maker_store = MAKER;
    return in;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(SymbolSearchPath, JobWithoutProjectStoreHasNoServerEntries) {
    // The vendor server is set in this input, yet without a project store an application gets no
    // entry for it either.
    EXPECT_EQ(build(job("")), "C:\\slots\\3;C:\\apps;D:\\sym;E:\\alt");
}

TEST(SymbolSearchPath, JobWithProjectStoreEndsWithVendorThenStoreCachedBesideProgram) {
    std::string path = build(job("https://project.example/sym"));
    // A server entry reads srv*cache*server. The cache is the program's directory, C:\apps, with
    // \symbols added.
    EXPECT_EQ(path, std::string("C:\\slots\\3;C:\\apps;D:\\sym;E:\\alt;") +
                        "srv*C:\\apps\\symbols*" + VENDOR + ";" +
                        "srv*C:\\apps\\symbols*https://project.example/sym");
}

TEST(SymbolSearchPath, EntriesAlreadyPresentAreNotAddedTwice) {
    SYMBOL_SEARCH_INPUT in = job("https://project.example/sym");
    // Both servers are already present but with other cache directories, so a duplicate must be
    // recognised by its server and not by the whole entry.
    std::string env = std::string("srv*C:\\cache*https://project.example/sym;srv*C:\\c*") + VENDOR;
    in.nt_symbol_path = env.c_str();
    std::string path = build(in);
    EXPECT_EQ(count(path, "https://project.example/sym"), 1u) << path;
    EXPECT_EQ(count(path, VENDOR), 1u) << path;
    // A skipped entry must not leave its separator behind.
    EXPECT_NE(path.back(), ';');
}

TEST(SymbolSearchPath, OtherProgramsCacheInTheWorkingDirectoryAndAddTheMakerStore) {
    SYMBOL_SEARCH_INPUT in = job("");
    // Clearing this flag moves the cache from the program's directory to the working directory and
    // adds the maker store. The null environment paths add neither text nor an empty entry.
    in.application = false;
    in.nt_symbol_path = nullptr;
    in.nt_alt_symbol_path = nullptr;
    EXPECT_EQ(build(in), std::string("C:\\slots\\3;C:\\apps;srv*C:\\slots\\3\\symbols*") + VENDOR +
                             ";srv*C:\\slots\\3\\symbols*" + MAKER);
    in.maker_store = "";  // no default: no entry
    EXPECT_EQ(build(in), std::string("C:\\slots\\3;C:\\apps;srv*C:\\slots\\3\\symbols*") + VENDOR);
}

TEST(SymbolSearchPath, NothingKnownGivesAnEmptyPath) {
    // Apart from the flag the input stays as constructed, so unset fields must add nothing, not
    // even a separator.
    SYMBOL_SEARCH_INPUT in;
    in.application = true;
    EXPECT_EQ(build(in), "");
}

TEST(SymbolSearchPath, ProgramDirectory) {
    // The cut falls at the last slash or backslash, whichever comes later, and the separator goes
    // too, so C:\wrapper.exe gives C: without a backslash. A drive colon also ends the directory
    // but is kept. A bare name has no directory.
    struct {
        const char* path;
        const char* dir;
    } cases[] = {
        {"C:\\apps\\bin\\wrapper.exe", "C:\\apps\\bin"},
        {"C:\\wrapper.exe", "C:"},
        {"C:wrapper.exe", "C:"},
        {"wrapper.exe", ""},
        {"/opt/apps/wrapper", "/opt/apps"},
        {"C:\\apps/bin\\w.exe", "C:\\apps/bin"},
        {"", ""}};
    for (const auto& c : cases) {
        char out[SYMBOL_PATH_SIZE];
        program_directory(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.path;
    }
}

// What a crash report's look-ups may search: nothing that needs the network.
TEST(SymbolSearchPath, TheCrashTimePathKeepsOnlyLocalPlaces) {
    struct {
        const char* path;
        const char* local;
    } cases[] = {
        // The wrapper's own path with a project store: both servers' entries keep the cache.
        {"C:\\slots\\3;C:\\apps;srv*C:\\apps\\symbols*https://msdl.example/symbols;"
         "srv*C:\\apps\\symbols*https://project.example/sym",
         "C:\\slots\\3;C:\\apps;srv*C:\\apps\\symbols"},
        {"C:\\slots\\3;C:\\apps", "C:\\slots\\3;C:\\apps"},
        // A server entry without a local store goes whole; so do URLs and shares alone.
        {"srv*https://a.example/s;C:\\sym", "C:\\sym"},
        {"SRV*HTTP://a.example/s;http://b.example;https://c.example", ""},
        {"\\\\server\\share\\sym;//server/sym;\\\\?\\UNC\\server\\sym;D:\\sym", "D:\\sym"},
        {"\\\\?\\C:\\sym;\\\\.\\D:\\sym", "\\\\?\\C:\\sym;\\\\.\\D:\\sym"},
        // Every store of an entry is looked at; a share as a store goes too.
        {"srv*C:\\a*\\\\server\\mid*D:\\b*https://x.example", "srv*C:\\a*D:\\b"},
        {"symsrv*symsrv.dll*C:\\cache*https://x.example", "symsrv*symsrv.dll*C:\\cache"},
        {"cache*C:\\cache;srv*https://x.example", "cache*C:\\cache"},
        {"cache*\\\\server\\cache;C:\\sym", "C:\\sym"},
        // Empty entries and repeats are dropped; nothing is cut in two.
        {";;C:\\sym;;C:\\sym;C:\\sym2;", "C:\\sym;C:\\sym2"},
        {"", ""},
    };
    for (const auto& c : cases) {
        char out[SYMBOL_PATH_SIZE];
        local_symbol_search_path(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.local) << c.path;
    }
}
