// The ZIP kit's library calls: what packing writes, what unpacking makes of archives from other
// producers and of damaged or hostile ones, and how member names are made safe.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <utility>

#include "archives/zipkit/zip_deflate.h"
#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_member_rules.h"
#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"
#include "support/file_faults.h"
#include "tests/common/background_calls.h"
#include "tests/common/zip_files.h"

using namespace zipkit;

namespace {

// 2021-06-15 12:30:00 UTC; even, so the 2-second DOS time holds it exactly too.
constexpr int64_t STAMP = 1623760200;

std::vector<std::string> names_of(const ZIP_DIRECTORY& d) {
    std::vector<std::string> names;
    for (const auto& e : d.entries) names.push_back(e.name);
    return names;
}

int pack(const std::string& archive, const std::vector<std::string>& names) {
    ZIP_FAILURE failure;
    return zipkit_pack(archive, names, ZIP_PACK_OPTIONS(), failure);
}

int unpack(const std::string& archive, const std::string& target) {
    ZIP_UNPACK_OPTIONS options;
    options.target_dir = target;
    return zipkit_unpack(archive, options);
}

class KitPack : public ScratchDir {};
class KitUnpack : public ScratchDir {};

TEST_F(KitPack, MembersComeBackIdenticalWithTimesAndMethods) {
    const std::string utf8_name = u8"donn\u00e9es_\u00fc.txt";
    const std::map<std::string, std::string> content = {
        {"empty.txt", ""},
        {"text.txt", text_data(3 << 20)},
        {"random.bin", random_data(2 << 20)},
        {"tiny.txt", "x"},
        {utf8_name, "named in UTF-8\n"},
    };
    std::vector<std::string> names;
    for (const auto& [name, data] : content) {
        fs::path p = fs::path("in") / path_from_utf8(name);
        write_file(p, data);
        ASSERT_TRUE(set_file_mtime(p, STAMP));
        names.push_back(native_from_path(p));
    }
    ASSERT_EQ(pack("out.zip", names), ZIP_OK);

    ZIP_DIRECTORY d = directory_of("out.zip");
    ASSERT_EQ(d.entries.size(), content.size());
    for (const ZIP_ENTRY& e : d.entries) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(content.count(e.name));
        const std::string& data = content.at(e.name);
        EXPECT_EQ(e.uncompressed, data.size());
        EXPECT_EQ(e.mtime, STAMP);
        EXPECT_EQ((e.flags & FLAG_UTF8) != 0, e.name == utf8_name);
        // Deflate only where it saves space; incompressible and tiny data are stored.
        if (e.name == "text.txt") {
            EXPECT_EQ(e.method, METHOD_DEFLATED);
            EXPECT_LT(e.compressed, data.size() / 3);
        } else if (e.name != utf8_name) {
            EXPECT_EQ(e.method, METHOD_STORED);
        }
    }
    EXPECT_EQ(zipkit_test("out.zip", true), UNZIP_OK);

    ASSERT_EQ(unpack("out.zip", "back"), UNZIP_OK);
    for (const auto& [name, data] : content) {
        fs::path p = fs::path("back") / path_from_utf8(name);
        EXPECT_EQ(read_file(p), data) << name;
        FILE_FACTS facts;
        ASSERT_TRUE(file_facts(p, facts));
        EXPECT_EQ(facts.mtime, STAMP) << name;
    }
}

// Large members are deflated in chunks on several threads; the bytes must not depend on how many,
// and a member of a whole number of chunks must end cleanly.
TEST_F(KitPack, ArchiveBytesDoNotDependOnTheNumberOfThreads) {
    write_file("whole_chunks.txt", text_data(2 * DEFLATE_CHUNK));
    write_file("mixed.bin", text_data(DEFLATE_CHUNK) + random_data(600000) + text_data(DEFLATE_CHUNK));
    std::string first;
    for (int threads : {1, 2, 5}) {
        ZIP_PACK_OPTIONS options;
        options.threads = threads;
        ZIP_FAILURE failure;
        fs::remove("out.zip");
        ASSERT_EQ(zipkit_pack("out.zip", {"whole_chunks.txt", "mixed.bin"}, options, failure), ZIP_OK);
        EXPECT_EQ(zipkit_test("out.zip", true), UNZIP_OK) << threads;
        if (first.empty()) first = read_file("out.zip");
        else EXPECT_EQ(read_file("out.zip"), first) << threads << " threads";
    }
    ASSERT_EQ(unpack("out.zip", "back"), UNZIP_OK);
    EXPECT_EQ(read_file("back/mixed.bin"), read_file("mixed.bin"));
    EXPECT_EQ(read_file("back/whole_chunks.txt"), read_file("whole_chunks.txt"));
}

// A pack started in background mode deflates in it too: each worker enters the mode when it
// starts and leaves it when it ends, and the scope that began it counts once however nested.
// Outside background mode nothing is asked of the system.
TEST_F(KitPack, WorkersOfAPackInBackgroundModeBeginInIt) {
    write_file("big.txt", text_data(3 * DEFLATE_CHUNK));
    ZIP_PACK_OPTIONS options;
    options.threads = 3;
    ZIP_FAILURE failure;
    BACKGROUND_CALLS calls;
    ASSERT_EQ(zipkit_pack("plain.zip", {"big.txt"}, options, failure), ZIP_OK);
    EXPECT_EQ(calls.of_this_thread(), "");
    EXPECT_TRUE(calls.of_other_threads().empty());
    {
        BACKGROUND_WORK outer;
        BACKGROUND_WORK inner;
        EXPECT_TRUE(background_work_active());
        ASSERT_EQ(zipkit_pack("background.zip", {"big.txt"}, options, failure), ZIP_OK);
    }
    EXPECT_FALSE(background_work_active());
    EXPECT_EQ(calls.of_this_thread(), "+-");
    const auto workers = calls.of_other_threads();
    EXPECT_EQ(workers.size(), 3u);
    for (const auto& worker : workers) EXPECT_EQ(worker.second, "+-");
    EXPECT_EQ(read_file("background.zip"), read_file("plain.zip"));
}

TEST_F(KitPack, JunkPathsKeepLastComponentAndRefuseRepeatedNames) {
    write_file("dir/a.txt", "a");
    write_file("b.txt", "b");
    write_file("a.txt", "other a");
    ASSERT_EQ(pack("out.zip", {"dir/a.txt", "b.txt"}), ZIP_OK);
    EXPECT_EQ(names_of(directory_of("out.zip")), (std::vector<std::string>{"a.txt", "b.txt"}));

    ZIP_FAILURE failure;
    EXPECT_EQ(zipkit_pack("twice.zip", {"dir/a.txt", "a.txt"}, ZIP_PACK_OPTIONS(), failure), ZIP_E_PARAMETERS);
    EXPECT_EQ(failure.text, "cannot repeat names in zip file");
    EXPECT_FALSE(fs::exists("twice.zip"));
}

TEST_F(KitPack, NamesThatAreNotFilesAreLeftOut) {
    write_file("b.txt", "b");
    fs::create_directory("adir");
    struct CASE {
        std::vector<std::string> names;
        int status;
        std::vector<std::string> members;
    } cases[] = {
        {{"missing.txt", "b.txt", "adir"}, ZIP_OK, {"b.txt"}},
        {{}, ZIP_E_NOTHING, {}},
        {{"missing.txt"}, ZIP_E_NOTHING, {}},
        {{"adir"}, ZIP_E_NOTHING, {}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.names));
        fs::remove("out.zip");
        ZIP_FAILURE failure;
        EXPECT_EQ(zipkit_pack("out.zip", c.names, ZIP_PACK_OPTIONS(), failure), c.status);
        if (c.status == ZIP_OK) {
            EXPECT_EQ(names_of(directory_of("out.zip")), c.members);
        } else {
            EXPECT_EQ(failure.text, "Nothing to do!");
            EXPECT_EQ(failure.name, "out.zip");
            EXPECT_FALSE(fs::exists("out.zip"));
        }
    }
}

// A name list of "every new file" after an interrupted pack names the archive and the temporary
// file it is built in; neither may end up inside the new archive.
TEST_F(KitPack, TheArchiveAndItsTemporaryFileAreNeverPackedIntoIt) {
    write_file("a.txt", "a");
    ASSERT_EQ(pack("out.zip", {"a.txt"}), ZIP_OK);
    write_file("out.zip.ztmp", random_data(300000));
    ASSERT_EQ(pack("out.zip", {"out.zip.ztmp", "a.txt", "./out.zip"}), ZIP_OK);
    EXPECT_EQ(names_of(directory_of("out.zip")), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(zipkit_test("out.zip", true), UNZIP_OK);
    EXPECT_FALSE(fs::exists("out.zip.ztmp"));
    const std::string before = read_file("out.zip");

    // With nothing else to pack there is nothing to do, and the archive stays as it was.
    write_file("out.zip.ztmp", "left over");
    EXPECT_EQ(pack("out.zip", {"out.zip", "out.zip.ztmp"}), ZIP_E_NOTHING);
    EXPECT_EQ(read_file("out.zip"), before);
}

TEST_F(KitPack, OldArchiveSurvivesAFailedPackAndIsReplacedByAGoodOne) {
    write_file("old.txt", "old");
    write_file("new.txt", "new");
    ASSERT_EQ(pack("out.zip", {"old.txt"}), ZIP_OK);
    const std::string before = read_file("out.zip");
    EXPECT_EQ(pack("out.zip", {"missing.txt"}), ZIP_E_NOTHING);
    EXPECT_EQ(read_file("out.zip"), before);
    ASSERT_EQ(pack("out.zip", {"new.txt"}), ZIP_OK);
    EXPECT_EQ(names_of(directory_of("out.zip")), std::vector<std::string>{"new.txt"});
    EXPECT_EQ(files_below("."), (std::map<std::string, uintmax_t>{{"new.txt", 3}, {"old.txt", 3}, {"out.zip", fs::file_size("out.zip")}}));
}

// Every archive of the fixture folder, unpacked into an empty directory: the status it must give,
// the files it must leave, and nothing anywhere else.
TEST_F(KitUnpack, FixtureArchivesGiveTheirExpectedResults) {
    std::ifstream manifest(fs::path(ZIP_TEST_DATA) / "expected.tsv");
    ASSERT_TRUE(manifest) << ZIP_TEST_DATA;
    std::string line;
    int checked = 0;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string archive, files;
        int status = -1;
        ASSERT_TRUE(std::getline(fields, archive, '\t') && fields >> status && fields >> files) << line;
        SCOPED_TRACE(archive);
        std::map<std::string, uintmax_t> expected;
        std::istringstream list(files);
        std::string item;
        while (files != "-" && std::getline(list, item, ',')) {
            size_t colon = item.rfind(':');
            expected["sandbox/target/" + item.substr(0, colon)] = std::stoull(item.substr(colon + 1));
        }
        fs::remove_all("sandbox");
        fs::create_directories("sandbox");
        fs::remove("input.zip");
        fs::copy_file(fs::path(ZIP_TEST_DATA) / archive, "input.zip");

        EXPECT_EQ(unpack("input.zip", "sandbox/target"), status);
        std::map<std::string, uintmax_t> found;
        for (const auto& [name, size] : files_below("sandbox")) found["sandbox/" + name] = size;
        EXPECT_EQ(found, expected);
        EXPECT_FALSE(fs::exists("/vorna_abs_probe.txt"));
        EXPECT_FALSE(fs::exists("C:/vorna_drive_probe.txt"));
        EXPECT_FALSE(fs::exists("../vorna_backslash_probe.txt"));
        checked++;
    }
    EXPECT_GT(checked, 0);
}

// Members small enough are inflated whole in memory, the others in pieces; both must judge every
// member alike, damaged ones included.
TEST_F(KitUnpack, WholeAndPiecewiseInflateGiveTheSameVerdicts) {
    const struct {
        const char* archive;
        const char* member;
        int status;
    } cases[] = {
        {"infozip_deflated.zip", "a.txt", 0},
        {"bad_crc.zip", "bad.txt", UNZIP_ERROR},
        {"oversized.zip", "big.txt", UNZIP_ERROR},
        {"undersized.zip", "short.txt", UNZIP_ERROR},
        {"bad_deflate.zip", "junk.txt", UNZIP_ERROR},
        {"empty_deflate.zip", "none.txt", UNZIP_ERROR},
        {"trailing_data.zip", "tail.txt", UNZIP_ERROR},
    };
    for (const auto& c : cases) {
        fs::path archive = fs::path(ZIP_TEST_DATA) / c.archive;
        ZIP_DIRECTORY d = directory_of(archive);
        auto e = std::find_if(d.entries.begin(), d.entries.end(),
                              [&](const ZIP_ENTRY& x) { return x.name == c.member; });
        ASSERT_NE(e, d.entries.end()) << c.archive;
        SYSTEM_FILE f;
        ASSERT_EQ(f.open_read(archive), 0);
        for (uint64_t whole_limit : {WHOLE_INFLATE_LIMIT, uint64_t{0}}) {
            MEMBER_SINK nowhere;
            std::string error;
            EXPECT_EQ(extract_data(f, *e, nowhere, error, whole_limit), c.status)
                << c.archive << (whole_limit ? " whole" : " in pieces") << ": " << error;
        }
    }
}

TEST_F(KitUnpack, OverwriteReplacesExistingFilesAndItsAbsenceKeepsThem) {
    write_file("a.txt", "from the archive");
    ASSERT_EQ(pack("in.zip", {"a.txt"}), ZIP_OK);
    write_file("t/a.txt", "already here");
    ZIP_UNPACK_OPTIONS keep;
    keep.target_dir = "t";
    keep.overwrite = false;
    EXPECT_EQ(zipkit_unpack("in.zip", keep), UNZIP_OK);
    EXPECT_EQ(read_file("t/a.txt"), "already here");
    EXPECT_EQ(unpack("in.zip", "t"), UNZIP_OK);
    EXPECT_EQ(read_file("t/a.txt"), "from the archive");
}

TEST_F(KitUnpack, FailedMemberRemovesTheFileItHadStartedToReplace) {
    write_file("target/bad.txt", "an older copy");
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "bad_crc.zip", "bad.zip");
    EXPECT_EQ(unpack("bad.zip", "target"), UNZIP_ERROR);
    EXPECT_FALSE(fs::exists("target/bad.txt"));
    EXPECT_EQ(read_file("target/ok.txt"), "fine\n");
}

// The system's code for a full disk, as the kit's failures carry it.
#if defined(_WIN32)
constexpr int DISK_FULL = 112;  // ERROR_DISK_FULL
#else
constexpr int DISK_FULL = ENOSPC;
#endif

struct FAULTS_CLEARED {
    ~FAULTS_CLEARED() { clear_file_faults(); }
};

// A disk that fills while the archive is written, at its creation, at any write or when it is
// forced to disk: the failure says so, in the system's words and code, and nothing of the new archive is
// left while the old one stays.
TEST_F(KitPack, AFullDiskFailsThePackSaysSoAndLeavesOnlyTheOldArchive) {
    FAULTS_CLEARED cleared;
    write_file("a.txt", random_data(300000));
    write_file("b.txt", text_data(5000));
    ASSERT_EQ(pack("out.zip", {"b.txt"}), ZIP_OK);
    const std::string before = read_file("out.zip");
    FILE_FAULT_PLAN count;
    count.path_part = "out.zip.ztmp";
    plan_file_faults(count);
    ZIP_FAILURE failure;
    ASSERT_EQ(zipkit_pack("out.zip", {"a.txt", "b.txt"}, ZIP_PACK_OPTIONS(), failure), ZIP_OK);
    const int calls = file_calls_counted();
    ASSERT_GE(calls, 3);  // create, write, commit; the rename is counted on the temporary name
    ASSERT_EQ(pack("out.zip", {"b.txt"}), ZIP_OK);

    for (int n = 1; n <= calls; ++n) {
        FILE_FAULT_PLAN plan = count;
        plan.nth = n;
        plan.code = DISK_FULL;
        plan_file_faults(plan);
        const int status = zipkit_pack("out.zip", {"a.txt", "b.txt"}, ZIP_PACK_OPTIONS(), failure);
        EXPECT_TRUE(status == ZIP_E_WRITE || status == ZIP_E_CREATE) << n << ": " << status;
        EXPECT_EQ(failure.code, DISK_FULL) << n;
        EXPECT_EQ(failure.name, "out.zip") << n;
        EXPECT_NE(failure.text.find(file_error_text(DISK_FULL)), std::string::npos) << failure.text;
        EXPECT_FALSE(fs::exists("out.zip.ztmp")) << n;
        EXPECT_EQ(read_file("out.zip"), before) << n;
    }
}

// A full disk met while a member is written: with a failure record the unpack stops there,
// removes the member's partial file and leaves the report to the caller; without one it is
// reported in the system's words and the other members follow, as for any damaged member.
TEST_F(KitUnpack, AFullDiskStopsAtTheMemberItMeetsWhenTheCallerAsks) {
    FAULTS_CLEARED cleared;
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "infozip_stored.zip", "in.zip");
    FILE_FAULT_PLAN plan;
    plan.nth = 2;  // the first write of a.txt, after its creation
    plan.code = DISK_FULL;
    plan.path_part = "a.txt";
    plan_file_faults(plan);
    ZIP_UNPACK_OPTIONS options;
    options.target_dir = "t";
    ZIP_FAILURE failure;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zipkit_unpack("in.zip", options, &failure), UNZIP_DISK_FULL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failure.code, DISK_FULL);
    EXPECT_EQ(fs::path(failure.name), fs::path("t") / "a.txt");
    EXPECT_FALSE(fs::exists("t/a.txt"));
    EXPECT_FALSE(fs::exists("t/sub/c.txt"));

    plan_file_faults(plan);
    testing::internal::CaptureStderr();
    EXPECT_EQ(zipkit_unpack("in.zip", options), UNZIP_DISK_FULL);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "unzip error: a.txt: write error: " + file_error_text(DISK_FULL) + "\n");
    EXPECT_FALSE(fs::exists("t/a.txt"));
    EXPECT_EQ(read_file("t/sub/c.txt").size(), 19u);
}

TEST(SafeMemberName, RemovesEverythingThatCouldLeaveTheTarget) {
    struct CASE {
        const char* name;
        const char* safe;
        bool unsafe;
    } cases[] = {
        {"a/b.txt", "a/b.txt", false},
        {"a/./b//c", "a/b/c", false},
        {"dir/", "dir", false},
        {"../x", "x", true},
        {"a/../../b", "a/b", true},
        {"..", "", true},
        {"/etc/passwd", "etc/passwd", true},
        {"//server/share/f", "server/share/f", true},
        {"C:\\w\\x.txt", "w/x.txt", true},
        {"c:x.txt", "x.txt", true},
        {"a\\..\\..\\b", "a/b", true},
        // A drive uncovered by removing what came before it is removed too.
        {"/C:/x", "x", true},
        {"../d:e/f", "e/f", true},
        {"C:C:x", "x", true},
        {"z:..", "", true},
        {"a/C:/x", "a/C:/x", false},
        {"...", "...", false},
        {"..a/b..", "..a/b..", false},
    };
    for (const CASE& c : cases) {
        bool unsafe = !c.unsafe;
        EXPECT_EQ(safe_member_name(c.name, unsafe), c.safe) << c.name;
        EXPECT_EQ(unsafe, c.unsafe) << c.name;
    }
}

TEST(WindowsNames, PartsWindowsCannotCreateAreNamed) {
    const char* refused[] = {
        "NUL",
        "nul",
        "COM1",
        "com0",
        "LPT9",
        "lpt0",
        "CON.txt",
        "con.tar.gz",
        "Prn .log",
        "aux.",
        "AUX  ",
        "sub/aux.txt",
        "NUL/x.txt",
        "a/b/Com5",
        "job.xml:ads",
        "dir:x/y",
        "what?.txt",
        "a<b",
        "a>b",
        "q\"uote",
        "p|ipe",
        "st*r",
        "ctl\x01",
        "tab\tname",
        "ok/\x1f",
    };
    for (const char* name : refused) EXPECT_NE(windows_name_problem(name), "") << name;
    const char* accepted[] = {
        "CONSOLE.txt",
        "COM10",
        "LPT",
        "auxiliary",
        "nul_",
        "xcon",
        "COM",
        "a.CON",
        "con-1",
        u8"d\u00e9j\u00e0 vu.txt",
        "sub/dir/file",
        "...",
        "a b",
        "#%&'()+,;=@[]^`{}~",
    };
    for (const char* name : accepted) EXPECT_EQ(windows_name_problem(name), "") << name;
    EXPECT_EQ(windows_name_problem("sub/COM1.log"), "\"COM1.log\" names a device on Windows");
    EXPECT_EQ(windows_name_problem("a?b"), "'?' is not allowed in a Windows file name");
}

TEST(WindowsNames, NamesWindowsTakesForOneAreOneKey) {
    const std::pair<const char*, const char*> same[] = {
        {"job.xml", "JOB.XML"},
        {"sub/A.txt", "SUB/a.txt"},
        {"trail.txt", "trail.txt."},
        {"blank", "blank  "},
        {"dir./x", "DIR/X"},
        {"\xc3\xa4.txt", "\xc3\x84.txt"},  // a with diaeresis
        {"\xc5\x82\xc3\xb3"
         "d\xc5\xba",
         "\xc5\x81\xc3\x93"
         "D\xc5\xb9"},                             // Latin Extended-A
        {"\xce\xb1\xcf\x82", "\xce\x91\xce\xa3"},  // Greek, final sigma
        {"\xd0\xb6\xd1\x91", "\xd0\x96\xd0\x81"},  // Cyrillic
    };
    for (const auto& [a, b] : same) EXPECT_EQ(windows_name_key(a), windows_name_key(b)) << a << " " << b;
    const std::pair<const char*, const char*> different[] = {
        {"a.txt", "a.txt2"},
        {"a/b", "ab"},
        {"x.y", "x y"},
        {"\xc4\xb1", "I"},
        {".a", "a"},
    };
    for (const auto& [a, b] : different) EXPECT_NE(windows_name_key(a), windows_name_key(b)) << a << " " << b;
}

// The declared sizes are checked against the bound less what the target already holds, before
// anything is written; the reader stops every member at its declared size.
TEST_F(KitUnpack, DiskBoundRefusesAnArchiveThatWouldNotFitBeforeWritingAnything) {
    write_file("src/a.txt", std::string(3000, 'a'));
    write_file("src/b.txt", std::string(2000, 'b'));
    ASSERT_EQ(pack("in.zip", {"src/a.txt", "src/b.txt"}), ZIP_OK);
    ZIP_UNPACK_OPTIONS options;
    options.target_dir = "slot";
    write_file("slot/already.bin", std::string(1000, 'x'));
    struct CASE {
        uint64_t bound;
        int status;
    } cases[] = {{5999, UNZIP_DISK_FULL}, {1000, UNZIP_DISK_FULL}, {10, UNZIP_DISK_FULL}, {6000, UNZIP_OK}, {0, UNZIP_OK}};
    for (const CASE& c : cases) {
        fs::remove("slot/a.txt");
        fs::remove("slot/b.txt");
        options.disk_bound = c.bound;
        testing::internal::CaptureStderr();
        EXPECT_EQ(zipkit_unpack("in.zip", options), c.status) << c.bound;
        std::string errors = testing::internal::GetCapturedStderr();
        std::map<std::string, uintmax_t> expected{{"already.bin", 1000}};
        if (c.status == UNZIP_OK) expected.insert({{"a.txt", 3000}, {"b.txt", 2000}});
        EXPECT_EQ(files_below("slot"), expected) << c.bound;
        if (c.bound == 5999)
            EXPECT_EQ(errors, "unzip: in.zip: its members declare 5000 bytes, more than the 4999 bytes "
                              "left of the disk bound of 5999 bytes (1000 bytes already used)\n");
    }
    // A target that does not exist yet holds nothing, and is not created for a refused archive.
    options.target_dir = "fresh";
    options.disk_bound = 4999;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zipkit_unpack("in.zip", options), UNZIP_DISK_FULL);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists("fresh"));
}

// The bound on the command line is digits only: a sign or blanks would make "-1" no bound at all.
TEST_F(KitUnpack, DiskBoundOptionTakesDigitsOnly) {
    for (const char* option : {"-B-1", "-B 5", "-B", "-B12x", "-B99999999999999999999999"}) {
        std::vector<std::string> words = {"unzip", option, "in.zip"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(unzip_command_main(static_cast<int>(argv.size()), argv.data()), UNZIP_PARAMETERS)
            << option;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "unzip: -B needs a number of bytes\n")
            << option;
    }
}

}  // namespace
