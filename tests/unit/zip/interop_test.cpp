// Interoperability with Debian's zip, unzip and zipinfo: what the kit writes they accept, list
// with the exact names and sizes and test clean; what they write the kit unpacks to identical
// files.
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "archives/zipkit/zip_deflate.h"
#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_reader.h"
#include "archives/zipkit/zipkit.h"
#include "tests/common/zip_files.h"

using namespace zipkit;

namespace {

// What a shell command left behind: its exit code, or -1 when it could not be started or did not
// end by exiting, and the text it printed.
struct RUN {
    int status;
    std::string output;
};

// The command goes through the shell, so callers may use cd, &&, pipes and redirections. In a
// pipeline the status is that of the last command.
RUN run(const std::string& command) {
    RUN r{-1, ""};
    // The redirection is added at the end of the line, so in a pipeline or an && chain it applies
    // to the last command and the stderr of earlier ones is not collected.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // The output has been read to its end by now; waiting for the command with output still unread
    // could leave it blocked on a full pipe.
    int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// Single quotes keep the shell from interpreting the path, which must therefore not contain a
// single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// name -> size as `unzip -l` lists them (column layout: length, date, time, name).
std::map<std::string, uintmax_t> listed(const fs::path& archive) {
    // The UTF-8 locale makes unzip print non-ASCII names as the bytes the tests compare with.
    RUN r = run("LC_ALL=C.UTF-8 unzip -l " + quoted(archive));
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, uintmax_t> out;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        uintmax_t size;
        std::string date, time, name;
        // Picks the member lines out of the listing. Headings and rules fail at the number; a
        // closing line such as "5000 2 files" gets through as size 5000, date "2", time "files"
        // and is dropped because the date is not 10 characters long. Reading the name to the end
        // of the line keeps blanks inside it.
        if (f >> size >> date >> time && date.size() == 10 && date[4] == '-' && std::getline(f >> std::ws, name)) {
            out[name] = size;
        }
    }
    return out;
}

class Interop : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        // A tool that is not installed gives a non-zero status from the shell. Skipping in SetUp
        // keeps the test body from running.
        if (run("zip -v").status != 0 || run("unzip -v").status != 0) GTEST_SKIP() << "Debian's zip and unzip are needed";
    }
};

TEST_F(Interop, OurArchivesAreListedAndTestedCleanByTheStandardTools) {
    const std::map<std::string, std::string> files = {
        {"text.txt", text_data(5 << 20)},
        {"random.bin", random_data(1 << 20)},
        {"empty.dat", ""},
        {u8"r\u00e9sum\u00e9.txt", "non-ASCII\n"},
    };
    std::vector<std::string> names;
    std::map<std::string, uintmax_t> expected;
    for (const auto& [name, data] : files) {
        write_file(fs::path("in/deep") / name, data);
        names.push_back("in/deep/" + name);
        // Packing drops the directory part, so the expected names are the bare ones, without
        // in/deep/.
        expected[name] = data.size();
    }
    ZIP_FAILURE failure;
    ASSERT_EQ(zipkit_pack("ours.zip", names, ZIP_PACK_OPTIONS(), failure), ZIP_OK);

    RUN t = run("unzip -t ours.zip");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_NE(t.output.find("No errors detected"), std::string::npos) << t.output;
    RUN z = run("LC_ALL=C.UTF-8 zipinfo -1 ours.zip");
    EXPECT_EQ(z.status, 0) << z.output;
    std::map<std::string, uintmax_t> bare;
    for (const auto& [name, size] : expected) bare[name] = 0;
    std::istringstream lines(z.output);
    std::string line;
    while (std::getline(lines, line)) EXPECT_TRUE(bare.count(line)) << "unexpected member " << line;
    // The loop above notices unexpected names; this comparison also catches missing members and
    // wrong sizes.
    EXPECT_EQ(listed("ours.zip"), expected);

    RUN u = run("mkdir -p by_unzip && LC_ALL=C.UTF-8 unzip -oq ours.zip -d by_unzip");
    EXPECT_EQ(u.status, 0) << u.output;
    for (const auto& [name, data] : files) EXPECT_EQ(read_file(fs::path("by_unzip") / name), data) << name;
}

TEST_F(Interop, MoreThan65535MembersGetZip64Records) {
    // The classic end record counts members in 16 bits, up to 65535. 65600 is 65 more, so the true
    // count fits only in the Zip64 record.
    constexpr int count = 65600;
    std::vector<std::string> names;
    fs::create_directory("many");
    for (int i = 0; i < count; i++) {
        names.push_back("many/f" + std::to_string(i));
        write_file(names.back(), std::to_string(i));
    }
    ZIP_FAILURE failure;
    ZIP_PACK_OPTIONS stored;
    stored.level = 0;  // the member count is the point here
    ASSERT_EQ(zipkit_pack("many.zip", names, stored, failure), ZIP_OK);
    RUN t = run("unzip -tq many.zip");
    // The cut keeps a failure message readable should the tool complain about thousands of
    // members.
    EXPECT_EQ(t.status, 0) << t.output.substr(0, 2000);
    RUN z = run("zipinfo -1 many.zip | wc -l");
    EXPECT_EQ(std::stoi(z.output), count);

    const ZIP_DIRECTORY d = directory_of("many.zip");
    // This has to stop the test on a wrong count, because back() below needs at least one entry.
    ASSERT_EQ(d.entries.size(), static_cast<size_t>(count));
    // Entries are expected in the order they were packed, so the last one is f65599.
    EXPECT_EQ(d.entries.back().name, "f" + std::to_string(count - 1));
}

TEST_F(Interop, ArchivesOfTheStandardZipUnpackToIdenticalFiles) {
    const std::map<std::string, std::string> files = {
        {"a.txt", text_data(300000)},
        {"empty.txt", ""},
        {"sub/dir/b.bin", random_data(100000, 7)},
        {u8"sub/gr\u00fc\u00dfe.txt", "non-ASCII name\n"},
    };
    for (const auto& [name, data] : files) write_file(fs::path("src") / name, data);
    fs::create_directories("src/emptydir");
    struct CASE {
        const char* archive;
        const char* options;
    } cases[] = {
        {"deflated.zip", "-r -9"},
        {"stored.zip", "-r -0"},
        {"zip64.zip", "-r -fz -6"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.archive);
        // The cd happens in the command's own shell and leaves the test's directory alone. The
        // archive is written one level up so that packing "." does not meet it.
        RUN z = run(std::string("cd src && LC_ALL=C.UTF-8 zip -q ") + c.options + " ../" + c.archive + " .");
        ASSERT_EQ(z.status, 0) << z.output;
        std::string target = std::string("out_") + c.archive;
        ZIP_UNPACK_OPTIONS options;
        options.target_dir = target;
        EXPECT_EQ(zipkit_unpack(c.archive, options), UNZIP_OK);
        EXPECT_EQ(files_below(target), files_below("src"));
        for (const auto& [name, data] : files) EXPECT_EQ(read_file(fs::path(target) / path_from_utf8(name)), data) << name;
        // An empty directory holds no file that would cause it to be created, so it can come back
        // only through its own entry.
        EXPECT_TRUE(fs::is_directory(fs::path(target) / "emptydir"));
        // Modification times come back to the second.
        FILE_FACTS a, b;
        ASSERT_TRUE(file_facts("src/a.txt", a) && file_facts(fs::path(target) / "a.txt", b));
        EXPECT_EQ(a.mtime, b.mtime);
    }

    // Streamed input: sizes and CRC follow the data in a descriptor.
    RUN s = run("zip -q streamed.zip - < src/a.txt");
    ASSERT_EQ(s.status, 0) << s.output;
    ZIP_UNPACK_OPTIONS options;
    options.target_dir = "out_streamed";
    EXPECT_EQ(zipkit_unpack("streamed.zip", options), UNZIP_OK);
    EXPECT_EQ(read_file("out_streamed/-"), files.at("a.txt"));
}

// Members are deflated in chunks that join into one stream: sizes at and around the chunk
// boundaries, on several thread counts, come back with their bytes and CRCs through both the
// standard unzip and the kit, and the archive's bytes are the same whatever the thread count.
TEST_F(Interop, ChunkedMembersRoundTripOnAnyNumberOfThreads) {
    // The product is taken from left to right: 7 chunks halved make 3.5, so the last chunk is half
    // full. Writing 7 / 2 first would give 3 whole chunks.
    const std::map<std::string, size_t> sizes = {
        {"empty.txt", 0},
        {"one.txt", 1},
        {"chunk.txt", DEFLATE_CHUNK},
        {"chunk_plus_one.txt", DEFLATE_CHUNK + 1},
        {"three_and_a_half.txt", DEFLATE_CHUNK * 7 / 2},
    };
    std::vector<std::string> names;
    std::map<std::string, std::string> content;
    for (const auto& [name, size] : sizes) {
        content[name] = text_data(size);
        write_file(fs::path("in") / name, content[name]);
        names.push_back("in/" + name);
    }
    std::string first;
    // One thread comes first, so its archive becomes the reference for the runs with 2 and 8.
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        ZIP_PACK_OPTIONS options;
        options.threads = threads;
        ZIP_FAILURE failure;
        std::string archive = "t" + std::to_string(threads) + ".zip";
        ASSERT_EQ(zipkit_pack(archive, names, options, failure), ZIP_OK) << failure.text;

        RUN t = run("unzip -t " + archive);
        EXPECT_EQ(t.status, 0) << t.output;
        std::string out = "kit" + std::to_string(threads);
        ZIP_UNPACK_OPTIONS unpack;
        unpack.target_dir = out;
        EXPECT_EQ(zipkit_unpack(archive, unpack), UNZIP_OK);
        const ZIP_DIRECTORY d = directory_of(archive);
        // Without the count, a member missing from the directory would go unnoticed, since the
        // loop visits just the entries that are there.
        ASSERT_EQ(d.entries.size(), sizes.size());
        for (const ZIP_ENTRY& e : d.entries) {
            const std::string& data = content.at(e.name);
            // The expected CRC is computed by zlib from the original data, independently of what
            // the kit stored.
            EXPECT_EQ(e.crc, crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size())) << e.name;
            EXPECT_EQ(read_file(fs::path(out) / e.name), data) << e.name;
            // Deflate cannot make zero or one byte smaller, so those two members are left out of
            // the method check.
            if (data.size() > 1) EXPECT_EQ(e.method, METHOD_DEFLATED) << e.name;
        }

        if (first.empty()) first = read_file(archive);
        else EXPECT_TRUE(read_file(archive) == first) << "the archive's bytes differ from those on 1 thread";
    }
}

// A member of 4 GiB and more needs Zip64 sizes in its local header. The file is sparse, so it
// costs time to compress but little disk.
TEST_F(Interop, AMemberOver4GiBIsWrittenAndReadWithZip64Sizes) {
    // This is 4294979641 bytes. Cut to 32 bits it would read as 12345, so a lost upper half shows
    // plainly in the listed size.
    const uint64_t size = (4ull << 30) + 12345;
    {
        FILE* f = fopen("big.bin", "wb");
        ASSERT_NE(f, nullptr);
        fputs("start", f);
        // Seeking to 3 bytes before the end lets "end" bring the file to exactly the wanted size.
        // The gap reads as zeros.
        ASSERT_EQ(fseeko(f, static_cast<off_t>(size - 3), SEEK_SET), 0);
        fputs("end", f);
        // Closing flushes the buffered tail; the file has its full size only from here on, so it
        // must precede the pack.
        fclose(f);
    }
    ZIP_FAILURE failure;
    ZIP_PACK_OPTIONS fast;
    fast.level = 1;  // the headers are the point here, not the compression
    ASSERT_EQ(zipkit_pack("big.zip", {"big.bin"}, fast, failure), ZIP_OK) << failure.text;
    // The zeros shrink to almost nothing; the limit is about 43 MB.
    EXPECT_LT(fs::file_size("big.zip"), size / 100);
    EXPECT_EQ(listed("big.zip"), (std::map<std::string, uintmax_t>{{"big.bin", size}}));
    RUN t = run("unzip -tq big.zip");
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_EQ(zipkit_test("big.zip", true), UNZIP_OK);
}

}  // namespace
