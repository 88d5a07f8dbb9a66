/*
 * Checks how logical file names resolve to physical ones and how project URLs become directory
 * names. The link cases write small files through the fixture and resolve each name through both
 * overloads of resolve_filename, one filling a caller's buffer and one a std::string, and expect
 * the same answer from both. The URL cases need no files: they compare escaped text, first alone
 * and then under the projects/ prefix.
 */
#include <gtest/gtest.h>

#include <string>

#include "initdata/file_names.h"
#include "support/errors.h"
#include "tests/common/slot_fixture.h"

using ResolveFilename = SLOT_FIXTURE;

TEST_F(ResolveFilename, LinkFilesAndPlainNames) {
    struct {
        const char* name;
        const char* content;   // null: no such file
        const char* physical;  // null: the logical name itself
    } cases[] = {
        {"missing.dat", nullptr, nullptr},
        {"link1", "<soft_link>  ../../projects/p/in_1.dat \t</soft_link>\n", "../../projects/p/in_1.dat"},
        {"link_crlf", "<soft_link>../../projects/p/in_2.dat</soft_link>\r\nsecond line\r\n",
         "../../projects/p/in_2.dat"},
        {"link_entity", "<soft_link>../a&amp;b.dat</soft_link>\n", "../a&b.dat"},
        {"second_line", "plain data\n<soft_link>elsewhere</soft_link>\n", nullptr},
        {"no_end", "<soft_link>unterminated\n", nullptr},
        {"empty", "", nullptr},
        {"binary", "\x01\x02\x03<soft", nullptr},
    };
    for (const auto& c : cases) {
        // With null content no file is created, and resolving must still return 0 and give back
        // the logical name.
        if (c.content) write(c.name, c.content);
        std::string logical = path(c.name);
        std::string expected = c.physical ? c.physical : logical;

        char buffer[1024];
        EXPECT_EQ(resolve_filename(logical.c_str(), buffer, sizeof buffer), 0) << c.name;
        EXPECT_EQ(std::string(buffer), expected) << c.name;

        // The old text shows that the string overload replaces what it is given and does not
        // append to it.
        std::string out = "stale";
        EXPECT_EQ(resolve_filename(logical.c_str(), out), 0) << c.name;
        EXPECT_EQ(out, expected) << c.name;
    }
}

TEST_F(ResolveFilename, NoNameAndSmallBuffers) {
    char buffer[16] = "untouched";
    std::string out = "untouched";
    EXPECT_EQ(resolve_filename(nullptr, buffer, sizeof buffer), ERR_NULL);
    EXPECT_EQ(resolve_filename(nullptr, out), ERR_NULL);
    // A null name is refused before the buffer is touched, so the caller's old text survives.
    EXPECT_STREQ(buffer, "untouched");

    write("link", "<soft_link>0123456789abcdef</soft_link>\n");
    std::string logical = path("link");
    char small[8];
    EXPECT_EQ(resolve_filename(logical.c_str(), small, sizeof small), 0);
    // The 16-character target is cut to seven characters plus the terminator, and the status is
    // still 0, so a caller cannot tell from it that the name was shortened.
    EXPECT_STREQ(small, "0123456");
    EXPECT_EQ(resolve_filename("a-name-longer-than-eight", small, sizeof small), 0);
    EXPECT_STREQ(small, "a-name-");
}

TEST(EscapeUrlForDir, SchemeDroppedOthersReplacedOneTrailingUnderscoreRemoved) {
    struct {
        const char* url;
        const char* dir;
    } cases[] = {
        {"http://a.b/c d/", "a.b_c_d"},
        {"https://lattice.example.org/qcd/", "lattice.example.org_qcd"},
        {"lattice.example.org/qcd//", "lattice.example.org_qcd_"},
        {"ftp://x_y-z.0", "x_y-z.0"},
        {"http://", ""},
        {"/", ""},
        {"", ""},
        {"http://h\xE9t\xE9/", "h_t_"},
        {"a://b://c", "b___c"},
    };
    for (const auto& c : cases) {
        char out[256];
        escape_url_for_dir(c.url, out, sizeof out);
        EXPECT_STREQ(out, c.dir) << c.url;
    }
    char small[4];
    escape_url_for_dir("http://abcdef", small, sizeof small);
    EXPECT_STREQ(small, "abc");
}

TEST(ProjectDirNameFromUrl, UnderProjects) {
    char out[256];
    project_dir_name_from_url("https://lattice.example.org/qcd/", out, sizeof out);
    EXPECT_STREQ(out, "projects/lattice.example.org_qcd");
    project_dir_name_from_url("", out, sizeof out);
    EXPECT_STREQ(out, "projects/");
}
