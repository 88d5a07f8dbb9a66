// vorna_zip: the command lines it builds and the statuses and process exits its callers see.
#include "archives/vorna_zip.h"

#include "archives/zipkit/zip_format.h"
#include "archives/zipkit/zip_reader.h"
#include "tests/common/zip_files.h"

namespace {

// The tests count on starting in an empty current directory: they use bare relative names, and one
// of them checks that "." is still empty at its end.
class Facade : public ScratchDir {};
using FacadeDeathTest = Facade;

TEST_F(Facade, PackReplacesAnOldArchiveAndDropsDirectoryParts) {
    write_file("dir/a.txt", "a");
    write_file("b.txt", "b");
    write_file("old.txt", "old");
    ZIP_FILE_LIST old_list{"old.txt"};
    ASSERT_EQ(vorna_zip(ZIP_OPERATION_PACK, "out.zip", &old_list), 0);

    // The second list shares no name with the first, so old.txt among the members would show that
    // the archive had been added to instead of replaced.
    ZIP_FILE_LIST list{"dir/a.txt", "b.txt"};
    ASSERT_EQ(vorna_zip(ZIP_OPERATION_PACK, "out.zip", &list), 0);
    EXPECT_EQ(members_of("out.zip"), (std::vector<std::string>{"a.txt", "b.txt"}));
}

// Output names are chosen by the job's programs; none of them may act as an option of the pack.
TEST_F(Facade, PackedNamesThatLookLikeOptionsAreFiles) {
    ZIP_FILE_LIST list{"-x.txt", "-q", "-0", "-d", "big.txt"};
    // The long run of one letter makes each file worth deflating, so a stored member would show
    // that "-0" had been taken as an option. The name in front gives each file its own content.
    for (const std::string& name : list) write_file(name, name + std::string(100000, 'a'));
    ASSERT_EQ(vorna_zip(ZIP_OPERATION_PACK, "out.zip", &list), 0);
    EXPECT_EQ(members_of("out.zip"), list);
    const zipkit::ZIP_DIRECTORY d = directory_of("out.zip");
    // "-0" did not switch compression off.
    for (const auto& e : d.entries) EXPECT_EQ(e.method, zipkit::METHOD_DEFLATED) << e.name;
}

TEST_F(Facade, UnpackOfAMissingArchiveReturns2AndTouchesNothing) {
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "absent.zip", nullptr), ZIP_STATUS_MISSING_ARCHIVE);
    ZIP_FILE_LIST into{"d"};
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "absent.zip", &into), ZIP_STATUS_MISSING_ARCHIVE);
    // Not even the target directory "d" may be left behind when the archive is absent.
    EXPECT_TRUE(fs::is_empty("."));
}

TEST_F(Facade, UnpackOverwritesHereOrLandsInTheOneNamedDirectory) {
    write_file("src/a.txt", "new a");
    write_file("src/sub/b.txt", "new b");
    ZIP_FILE_LIST list{"src/a.txt"};
    ASSERT_EQ(vorna_zip(ZIP_OPERATION_PACK, "in.zip", &list), 0);

    write_file("a.txt", "old a");
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", nullptr), 0);
    EXPECT_EQ(read_file("a.txt"), "new a");

    ZIP_FILE_LIST into{"d"};
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", &into), 0);
    EXPECT_EQ(read_file("d/a.txt"), "new a");
    // Any operation code but 1 unpacks.
    ZIP_FILE_LIST into_e{"e"};
    EXPECT_EQ(vorna_zip(7, "in.zip", &into_e), 0);
    EXPECT_EQ(read_file("e/a.txt"), "new a");
}

TEST_F(Facade, UnpackHonoursTheDiskBound) {
    write_file("src/a.txt", std::string(4000, 'a'));
    ZIP_FILE_LIST list{"src/a.txt"};
    ASSERT_EQ(vorna_zip(ZIP_OPERATION_PACK, "in.zip", &list), 0);
    ZIP_FILE_LIST into{"d"};
    testing::internal::CaptureStderr();
    // The member declares 4000 bytes, so 3999 is one too few and 4000 below fits exactly. The
    // refused call leaves no d/a.txt, which would otherwise count against the second bound.
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", &into, 3999.0), 50);
    // Ends the capture begun above; the message itself is not compared here.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists("d/a.txt"));
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", &into, 4000.0), 0);
    EXPECT_EQ(read_file("d/a.txt"), std::string(4000, 'a'));
    // Below one byte is no bound.
    fs::remove("d/a.txt");
    // 0.5 must not be rounded up to a bound of 1, which would refuse the 4000 bytes.
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", &into, 0.5), 0);
}

TEST_F(Facade, UnpackKeepsStoredPathsAndReportsWarnings) {
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "python_descriptors.zip", "in.zip");
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", nullptr), 0);
    EXPECT_EQ(fs::file_size("dir/b.bin"), 1024u);
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "hostile_traversal.zip", "evil.zip");
    ZIP_FILE_LIST into{"t"};
    // The member lands below t instead of beside it, and the status of 1 tells the caller that
    // something was out of order although the file was written.
    EXPECT_EQ(vorna_zip(ZIP_OPERATION_UNPACK, "evil.zip", &into), 1);
    EXPECT_TRUE(fs::exists("t/evil.txt"));
    EXPECT_FALSE(fs::exists("evil.txt"));
}

TEST_F(FacadeDeathTest, PackingNothingEndsTheProcessWith12) {
    ZIP_FILE_LIST empty;
    // The pack ends the process itself, so EXPECT_EXIT runs it in a child process and matches the
    // child's exit code and its stderr. The pattern is a regular expression, hence the escaped
    // parentheses around the archive name.
    EXPECT_EXIT(vorna_zip(ZIP_OPERATION_PACK, "temp.zip", &empty), ::testing::ExitedWithCode(12),
                "\nzip error: Nothing to do! \\(temp.zip\\)\n");
}

TEST_F(FacadeDeathTest, AnUnreadableArchiveEndsTheProcessWith3) {
    fs::copy_file(fs::path(ZIP_TEST_DATA) / "not_a_zip.zip", "in.zip");
    EXPECT_EXIT(vorna_zip(ZIP_OPERATION_UNPACK, "in.zip", nullptr), ::testing::ExitedWithCode(3), "");
}

}  // namespace
