/*
 * Checks the pull-style XML reader and the helpers that work on text already in memory. A reader
 * test puts a document behind a reader, calls get_tag, which is false while there is an item and
 * true at the end, and then offers that item to a parse function by name. A parse function given
 * another name leaves the input where it was, so several can be tried in turn on one tag. The
 * tables pair an input with the expected result, and outputs are often preset to a value that
 * shows whether they were written.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/errors.h"
#include "support/xml.h"
#include "tests/common/temp_xml.h"

namespace {

// Reads the first tag and offers it to parse_text with a roomy buffer.
bool text_of(const std::string& xml, const char* name, std::string& out) {
    TEMP_XML src(xml);
    // True from get_tag means that no item could be read, so there is nothing to offer.
    if (src.reader.get_tag()) return false;
    char buffer[4096];
    if (!src.reader.parse_text(name, buffer, sizeof buffer)) return false;
    // Copied only after success, so a refused row leaves the caller's string as it was.
    out = buffer;
    return true;
}

}  // namespace

// One document takes the reader through its kinds of item in order. Outer blanks go from text and
// CDATA while inner ones stay, and CDATA keeps "&amp;" undecoded. The comment gives no item,
// though it has a double dash inside. "<x/>" and "<y />" both end in a slash with no blank before
// it, so later name checks see one form.
TEST(XmlGetItem, KindsAndTrimming) {
    TEMP_XML src(
        "<?xml version=\"1.0\"?>\n<job  a=\"1\"  b='2' >\n  inner  text  \n"
        "<!-- a -- comment -->  <![CDATA[ <raw> &amp; ]]><x/><y /></job>tail");
    XML_READER& r = src.reader;
    char buffer[256], attributes[64];
    struct {
        int kind;
        const char* text;
    } expected[] = {
        {XML_ITEM_TAG, "?xml"},
        {XML_ITEM_TAG, "job"},
        {XML_ITEM_TEXT, "inner  text"},
        {XML_ITEM_CDATA, "<raw> &amp;"},
        {XML_ITEM_TAG, "x/"},
        {XML_ITEM_TAG, "y/"},
        {XML_ITEM_TAG, "/job"},
        {XML_ITEM_EOF, ""},  // text at the very end is not an item
    };
    for (const auto& e : expected) {
        EXPECT_EQ(r.get_item(buffer, sizeof buffer, attributes, sizeof attributes), e.kind);
        // At the end of input only the kind is checked, not what the buffer holds.
        if (e.kind != XML_ITEM_EOF) {
            EXPECT_STREQ(buffer, e.text);
        }
        if (std::string(e.text) == "job") {
            // The first blank only ends the name; later ones belong to the attributes.
            EXPECT_STREQ(attributes, " a=\"1\"  b='2' ");
        }
    }
}

// The size passed in includes the terminating NUL, so 8 bytes hold a name or a text of 7. Text
// counts as an item only once a '<' follows it, and a tag only once its '>' is seen; otherwise the
// result is the end of input.
TEST(XmlGetItem, OverflowAndTruncatedInput) {
    char buffer[8];
    struct {
        std::string input;
        int kind;
    } cases[] = {
        {"<abcdefgh>", XML_ITEM_OVERFLOW},  // 7 bytes of name fit, the 8th does not
        {"<abcdefg>", XML_ITEM_TAG},
        {"abcdefgh<", XML_ITEM_OVERFLOW},
        {"abcdefg<", XML_ITEM_TEXT},
        {"<abc", XML_ITEM_EOF},
        {"<!-- never closed", XML_ITEM_EOF},
        {"<!-->", XML_ITEM_EOF},                   // the opening dashes do not close it
        {std::string("<a\0b>", 5), XML_ITEM_EOF},  // a NUL byte ends the input
        {"", XML_ITEM_EOF},
    };
    for (const auto& c : cases) {
        TEMP_XML src(c.input);
        EXPECT_EQ(src.reader.get_item(buffer, sizeof buffer, nullptr, 0), c.kind) << c.input;
    }
    // Attribute bytes beyond the attribute buffer are dropped, not an overflow.
    TEMP_XML src("<a xxxxxxxxxxxxxxxx>");
    // Three of the sixteen x's fit in front of the terminator, and the item is still reported as a
    // tag.
    char attributes[4];
    EXPECT_EQ(src.reader.get_item(buffer, sizeof buffer, attributes, sizeof attributes),
              XML_ITEM_TAG);
    EXPECT_STREQ(attributes, "xxx");
}

TEST(XmlGetItem, OverLongCdataIsAnOverflowEndingAtItsMarker) {
    // At most size - 9 bytes of a section are kept.
    char buffer[16];
    // With 16 bytes the limit is 16 - 9 = 7, and "1234" plus the three bytes of "]]>" is exactly
    // 7. One more digit makes 8 and overflows.
    TEMP_XML fits("<![CDATA[1234]]><a>");  // 7 bytes stored, the marker among them
    EXPECT_EQ(fits.reader.get_item(buffer, sizeof buffer, nullptr, 0), XML_ITEM_CDATA);
    EXPECT_STREQ(buffer, "1234");
    TEMP_XML too_long("<![CDATA[12345]]><a>");
    EXPECT_EQ(too_long.reader.get_item(buffer, sizeof buffer, nullptr, 0), XML_ITEM_OVERFLOW);
    // The overflowing call has already read past the section's "]]>", so the next item is the tag
    // behind it and not the remains of the section.
    EXPECT_EQ(too_long.reader.get_item(buffer, sizeof buffer, nullptr, 0), XML_ITEM_TAG);
    EXPECT_STREQ(buffer, "a");
    // This section is too long as well, but its marker never comes, so the end of input wins over
    // the overflow.
    TEMP_XML unterminated("<![CDATA[12345678]]");
    EXPECT_EQ(unterminated.reader.get_item(buffer, sizeof buffer, nullptr, 0), XML_ITEM_EOF);

    // An unknown element holding a long section is skipped without losing what follows.
    TEMP_XML doc("<r><unknown><![CDATA[" + std::string(1000, 'c') +
                 "]]></unknown><n>5</n></r>");
    XML_READER& r = doc.reader;
    // The two calls read <r> and <unknown>. skip_element then reads on through </unknown>, which
    // leaves <n> for the third call.
    ASSERT_FALSE(r.get_tag());
    ASSERT_FALSE(r.get_tag());
    r.skip_element(r.item_text, false, "test");
    ASSERT_FALSE(r.get_tag());
    int n = 0;
    EXPECT_TRUE(r.parse_int("n", n));
    EXPECT_EQ(n, 5);
}

// An item holds 4095 bytes and a terminator. With 4096 stray bytes get_tag returns true, just as
// at the end of input, so a loop over tags stops instead of going on from an unknown place.
TEST(XmlGetTag, EndsLoopOnOverflowAndCutsLongItems) {
    std::string stray(4096, 'x');
    TEMP_XML src("<a>" + stray + "<b>");
    EXPECT_FALSE(src.reader.get_tag());
    EXPECT_TRUE(src.reader.item_is_tag);
    EXPECT_TRUE(src.reader.get_tag());

    TEMP_XML fits("<a>" + std::string(4095, 'y') + "<b>");
    EXPECT_FALSE(fits.reader.get_tag());
    EXPECT_FALSE(fits.reader.get_tag());
    EXPECT_FALSE(fits.reader.item_is_tag);
    // The whole 4095-byte text was read from the input, but item_text keeps just its first 246
    // bytes. The reader is still in step, as the next call finds <b>.
    EXPECT_EQ(strlen(fits.reader.item_text), 246u);
    EXPECT_FALSE(fits.reader.get_tag());
    EXPECT_STREQ(fits.reader.item_text, "b");
}

// parse_start passes over a declaration and comments and then wants the named tag as the next
// item. Attributes do not matter, but a longer name, text in front of the tag, or a declaration
// with nothing after it is refused.
TEST(XmlParseStart, DeclarationAndExactName) {
    struct {
        const char* input;
        bool ok;
    } cases[] = {
        {"<job_desc>", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<job_desc>", true},
        {"<!-- c --><job_desc x=\"1\">", true},
        {"<job_descx>", false},
        {"text<job_desc>", false},
        {"<?xml version=\"1.0\"?>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        TEMP_XML src(c.input);
        EXPECT_EQ(src.reader.parse_start("job_desc"), c.ok) << c.input;
    }
}

// Entities are decoded once, so "&amp;lt;" becomes "&lt;" and not "<". Character numbers are cut
// to one byte: 321 - 256 = 65, which is 'A'. An empty element and both self-closing spellings give
// an empty string, while a child element or a missing end tag refuses the content.
TEST(XmlParseText, ContentRules) {
    struct {
        const char* input;
        bool ok;
        const char* text;
    } cases[] = {
        {"<n>\n   a  b \r\n</n>", true, "a  b"},
        {"<n>a &amp;lt; b</n>", true, "a &lt; b"},
        {"<n>&quot</n>", true, "&quot"},
        {"<n>&#65;B</n>", true, "AB"},
        {"<n>&#321;</n>", true, "A"},
        {"<n><!-- note -->value</n>", true, "value"},
        {"<n><![CDATA[a &amp; b]]></n>", true, "a &amp; b"},
        {"<n>a &amp; b</n>", true, "a & b"},
        {"<n></n>", true, ""},
        {"<n/>", true, ""},
        {"<n />", true, ""},
        {"<n><m/></n>", false, nullptr},
        {"<n>text<m></n>", false, nullptr},
        {"<n>text", false, nullptr},
        {"<nn>x</nn>", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(text_of(c.input, "n", out), c.ok) << c.input;
        // The text of a refused row is null, and comparing a std::string with a null pointer is
        // undefined, so it must not be reached.
        if (c.ok) {
            EXPECT_EQ(out, c.text) << c.input;
        }
    }
}

TEST(XmlParseText, RefusalConsumesNothingAndBufferBoundsContent) {
    TEMP_XML src("<a>1</a>");
    ASSERT_FALSE(src.reader.get_tag());
    char buffer[8];
    EXPECT_FALSE(src.reader.parse_text("b", buffer, sizeof buffer));
    // get_tag took "<a>" and nothing more. Since the refusal for the wrong name reads no further,
    // the content is still there for the next parse function.
    EXPECT_EQ(src.rest(), "1</a>");

    TEMP_XML longer("<a>12345678</a>");
    ASSERT_FALSE(longer.reader.get_tag());
    // Eight digits and a terminator need 9 bytes and the buffer has 8. The content is refused, not
    // cut.
    EXPECT_FALSE(longer.reader.parse_text("a", buffer, sizeof buffer));
}

// The readers must tell a content refused for its length from one refused for its form: the
// first is a value the caller would otherwise drop without a word.
TEST(XmlReaders, ContentOverflowIsToldApart) {
    struct {
        const char* xml;
        bool accepted, overflowed;
    } cases[] = {
        {"<a>12345678</a>", false, true},
        {"<a><![CDATA[12345678]]></a>", false, true},
        {"<a>1234567</a>", true, false},
        {"<a>12<b/></a>", false, false},
    };
    // Each row gets a reader of its own, so a flag set by one row cannot show up in the next.
    for (const auto& c : cases) {
        TEMP_XML src(c.xml);
        ASSERT_FALSE(src.reader.get_tag());
        char buffer[8];
        EXPECT_EQ(src.reader.parse_text("a", buffer, sizeof buffer), c.accepted) << c.xml;
        EXPECT_EQ(src.reader.content_overflowed, c.overflowed) << c.xml;
    }
    const std::string digits(300, '1');
    for (const char* name : {"n", "b"}) {
        TEMP_XML src(std::string("<") + name + ">" + digits + "</" + name + ">");
        ASSERT_FALSE(src.reader.get_tag());
        double d = 0;
        bool flag = false;
        // Both parsers run, since the first returns false either way. For "n" the overflow comes
        // from parse_double, and the later parse_bool, refused for its name, must leave the flag
        // standing. For "b" it is the other way round.
        EXPECT_FALSE(src.reader.parse_double("n", d) || src.reader.parse_bool("b", flag));
        EXPECT_TRUE(src.reader.content_overflowed) << name;
    }
}

// A NUL ends the input for good: what follows it must not be read as the rest of the element
// or of the document.
TEST(XmlReaders, NothingIsReadAfterANul) {
    // The length is passed because a string built from the bare literal would stop at the NUL and
    // the bytes behind it would never reach the reader.
    TEMP_XML src(std::string("<a>x\0y</a><b>2</b>", 19));
    ASSERT_FALSE(src.reader.get_tag());
    char buffer[64];
    EXPECT_FALSE(src.reader.parse_text("a", buffer, sizeof buffer));
    // Asked twice, because the end must hold: neither "</a>" nor "<b>" may turn up on a later
    // call.
    EXPECT_TRUE(src.reader.get_tag());
    EXPECT_TRUE(src.reader.get_tag());
}

TEST(XmlParseString, LikeParseTextAndOutputOnlyOnSuccess) {
    TEMP_XML src("<s> x &gt; y </s><s/><s><t/></s>");
    XML_READER& r = src.reader;
    std::string out = "untouched";
    ASSERT_FALSE(r.get_tag());
    EXPECT_TRUE(r.parse_string("s", out));
    EXPECT_EQ(out, "x > y");
    ASSERT_FALSE(r.get_tag());
    EXPECT_TRUE(r.parse_string("s", out));
    EXPECT_EQ(out, "");
    // Set again before the refusal, because the self-closing <s/> has just emptied it and a
    // refusal that cleared the output would go unseen.
    out = "untouched";
    ASSERT_FALSE(r.get_tag());
    EXPECT_FALSE(r.parse_string("s", out));
    EXPECT_EQ(out, "untouched");

    // Content longer than an item (4096) but within the string reader's own buffer.
    std::string big(100000, 'z');
    TEMP_XML large("<s>" + big + "</s>");
    ASSERT_FALSE(large.reader.get_tag());
    EXPECT_TRUE(large.reader.parse_string("s", out));
    EXPECT_EQ(out, big);
}

// The base follows the prefix, so "0x1F" is 31 and "010" is octal 8. The whole content must be a
// number within the type's range. Empty content counts as 0, but a self-closing tag is refused.
TEST(XmlParseNumbers, ConversionAndRefusal) {
    struct {
        const char* input;
        bool ok;
        int value;
    } ints[] = {
        {"<i>42</i>", true, 42},
        {"<i> -7 </i>", true, -7},
        {"<i>0x1F</i>", true, 31},
        {"<i>010</i>", true, 8},
        {"<i></i>", true, 0},
        {"<i>12abc</i>", false, 0},
        {"<i>99999999999</i>", false, 0},
        {"<i>abc</i>", false, 0},
        {"<i/>", false, 0},
        {"<i>1<j></i>", false, 0},
        {"<i><j/></i>", false, 0},
        {"<i>5", false, 0},
    };
    for (const auto& c : ints) {
        TEMP_XML src(c.input);
        ASSERT_FALSE(src.reader.get_tag());
        // No row expects -12345, so finding it afterwards proves that a refused value was not
        // stored.
        int value = -12345;
        EXPECT_EQ(src.reader.parse_int("i", value), c.ok) << c.input;
        EXPECT_EQ(value, c.ok ? c.value : -12345) << c.input;
    }

    // The first row is 2^64 - 1, the largest value that fits. The fourth is one more and must be
    // refused, not clamped to the maximum or wrapped to 0.
    struct {
        const char* input;
        bool ok;
        uint64_t value;
    } wide[] = {
        {"<u>18446744073709551615</u>", true, UINT64_MAX},
        {"<u>0x10</u>", true, 16},
        {"<u></u>", true, 0},
        {"<u>18446744073709551616</u>", false, 0},
        {"<u>1.5</u>", false, 0},
    };
    for (const auto& c : wide) {
        TEMP_XML src(c.input);
        ASSERT_FALSE(src.reader.get_tag());
        uint64_t value = 77;
        EXPECT_EQ(src.reader.parse_uint64("u", value), c.ok) << c.input;
        EXPECT_EQ(value, c.ok ? c.value : 77u) << c.input;
    }

    // "1e999" is beyond the range of a double. It is refused, so the caller never receives an
    // infinity.
    struct {
        const char* input;
        bool ok;
        double value;
    } reals[] = {
        {"<d>2.5</d>", true, 2.5},
        {"<d>1e3</d>", true, 1000},
        {"<d></d>", true, 0},
        {"<d>1e999</d>", false, 0},
        {"<d>2.5x</d>", false, 0},
        {"<d/>", false, 0},
    };
    for (const auto& c : reals) {
        TEMP_XML src(c.input);
        ASSERT_FALSE(src.reader.get_tag());
        double value = -1;
        EXPECT_EQ(src.reader.parse_double("d", value), c.ok) << c.input;
        EXPECT_EQ(value, c.ok ? c.value : -1) << c.input;
    }
}

// Here the rules for nothing are the reverse of those for numbers: a self-closing tag means true,
// and an empty pair of tags is refused. Other content is read as a number, with the hexadecimal
// prefix allowed, and anything but zero is true.
TEST(XmlParseBool, SelfClosingContentAndRefusal) {
    struct {
        const char* input;
        bool ok;
        bool value;
    } cases[] = {
        {"<b/>", true, true},
        {"<b />", true, true},
        {"<b>1</b>", true, true},
        {"<b>0</b>", true, false},
        {"<b>0x0</b>", true, false},
        {"<b>2</b>", true, true},
        {"<b></b>", false, false},
        {"<b>yes</b>", false, false},
        {"<b>1", false, false},
        {"<bb/>", false, false},
    };
    for (const auto& c : cases) {
        TEMP_XML src(c.input);
        ASSERT_FALSE(src.reader.get_tag());
        // Starting from the opposite value means that an accepted row passes only if the parser
        // really wrote its result.
        bool value = !c.value;
        EXPECT_EQ(src.reader.parse_bool("b", value), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.input;
        }
    }
}

// After the second get_tag item_text holds "count", the very name asked for. Only item_is_tag
// tells it from a <count> tag, so the parsers have to look at that as well as at the name.
TEST(XmlReaders, StrayTextNamedLikeAnElementIsNotATag) {
    TEMP_XML src("<r>count</r>");
    ASSERT_FALSE(src.reader.get_tag());
    ASSERT_FALSE(src.reader.get_tag());
    ASSERT_FALSE(src.reader.item_is_tag);
    int value = 0;
    EXPECT_FALSE(src.reader.parse_int("count", value));
}

// This is the loop a caller writes: read an item, pass over text, stop at the end tag, try the
// known names, and skip whatever is left. The unknown element holds a child of its own name and a
// CDATA section reading "</job>"; neither may end the skip or the loop early.
TEST(XmlReaders, TypicalLoopWithCommentsAndUnknownElements) {
    TEMP_XML src(
        "<?xml version=\"1.0\"?>\n<job>\n <!-- first -->\n <name> demo </name>\n"
        " <unknown><unknown>deep</unknown><other/><![CDATA[</job>]]></unknown>\n"
        " <count>3</count>\n <flag/>\n</job>\n");
    XML_READER& r = src.reader;
    ASSERT_TRUE(r.parse_start("job"));
    char name[64] = "";
    int count = 0;
    bool flag = false;
    int skipped = 0;
    bool ended = false;
    while (!r.get_tag()) {
        if (!r.item_is_tag) continue;
        // Tested before the parsers, since an end tag would otherwise fall through to skip_element
        // and the loop would run on past the job.
        if (strcmp(r.item_text, "/job") == 0) {
            ended = true;
            break;
        }
        if (r.parse_text("name", name, sizeof name)) continue;
        if (r.parse_int("count", count)) continue;
        if (r.parse_bool("flag", flag)) continue;
        r.skip_element(r.item_text, false, "test");
        skipped++;
    }
    EXPECT_TRUE(ended);
    EXPECT_STREQ(name, "demo");
    EXPECT_EQ(count, 3);
    EXPECT_TRUE(flag);
    // The unknown element counts once, because its children are consumed along with it and never
    // reach the loop.
    EXPECT_EQ(skipped, 1);
}

// A self-closing tag has no content, so skipping it must read nothing, or <after/> would be lost.
// The notice shows the tag with its slash, as item_text has it.
TEST(XmlSkipElement, VerboseNoticeAndDeepNesting) {
    TEMP_XML src("<x/><after/>");
    ASSERT_FALSE(src.reader.get_tag());
    testing::internal::CaptureStderr();
    src.reader.skip_element(src.reader.item_text, true, "init_data.xml");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unrecognized XML tag '<x/>' in init_data.xml; skipping\n");
    ASSERT_FALSE(src.reader.get_tag());
    EXPECT_STREQ(src.reader.item_text, "after/");

    // Far deeper than any call stack would take one frame per level.
    std::string deep;
    for (int i = 0; i < 200000; i++) deep += "<d>";
    for (int i = 0; i < 200000; i++) deep += "</d>";
    TEMP_XML nested("<s>" + deep + "</s><after/>");
    ASSERT_FALSE(nested.reader.get_tag());
    // The name is given without brackets, and the skip has to pass 200000 nested start and end
    // tags before it meets </s>.
    nested.reader.skip_element("s", false, "test");
    ASSERT_FALSE(nested.reader.get_tag());
    EXPECT_STREQ(nested.reader.item_text, "after/");
}

// Named entities need their semicolon. A decimal reference works without one and may carry a plus
// sign, but the hexadecimal form and one without digits stay as they are. A number too large to
// convert ends up as the byte 0xFF.
TEST(XmlUnescape, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"a &amp;lt; b", "a &lt; b"},
        {"&quot", "&quot"},
        {"&amp", "&amp"},
        {"&#65;B", "AB"},
        {"&#321;", "A"},
        {"&#65x;y", "Ay"},  // resumes after the next ';'
        {"&#66 and no semicolon", "B and no semicolon"},
        {"&#+67;", "C"},
        {"&#x41;", "&#x41;"},
        {"&#;", "&#;"},
        {"& alone", "& alone"},
        {"&#99999999999999;", "\xFF"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        // xml_unescape rewrites its argument in place, so it needs a writable copy and not the
        // literal.
        strcpy(buffer, c.in);
        xml_unescape(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

// Of the markup characters only '<' and '&' are replaced; '>' and the quotes pass through. Tab,
// line feed and carriage return become numeric references, as does a byte above 0x7F: 0xE9 is 233.
// Byte 0x01 is dropped, while 0x7F is kept.
TEST(XmlEscape, Table) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b&c>d\"e'", "a&lt;b&amp;c>d\"e'"},
        {"\t\n\r", "&#9;&#10;&#13;"},
        {"\xE9", "&#233;"},
        {"x\x01y\x7F", "xy\x7F"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        xml_escape(c.in, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

// Each 0xFF byte grows to the six characters of "&#255;", so the input wants 600 bytes where 20
// are allowed. The '#' filling shows whether byte 20, the first one outside the limit, was
// touched.
TEST(XmlEscape, StopsBeforeTheBufferEnds) {
    std::string in(100, '\xFF');
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    xml_escape(in.c_str(), buffer, 20);
    EXPECT_LT(strlen(buffer), 20u);
    EXPECT_EQ(buffer[20], '#');
    // Escaping then unescaping gives the text back.
    const char* text = "tab\there <&> \xE9";
    char escaped[128];
    xml_escape(text, escaped, sizeof escaped);
    xml_unescape(escaped);
    EXPECT_STREQ(escaped, text);
}

// The searches work on a whole string and not on a reader. find_text trims and decodes the content
// but needs the end tag to be there.
TEST(XmlWholeText, FindTextBoolAttribute) {
    char buffer[64];
    EXPECT_TRUE(find_text("<soft_link> ../../p/file &amp; x \n</soft_link>", "<soft_link>",
                          buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "../../p/file & x");
    EXPECT_FALSE(find_text("<a>no end", "<a>", buffer, sizeof buffer));
    EXPECT_FALSE(find_text("<b>x</b>", "<a>", buffer, sizeof buffer));
    // Too small a buffer cuts the text and still reports success, unlike parse_text, which refuses
    // it.
    EXPECT_TRUE(find_text("<a>abcdef</a>", "<a>", buffer, 4));
    EXPECT_STREQ(buffer, "abc");
    std::string s;
    std::string long_text = "<a>" + std::string(2000, 'q') + "</a>";
    EXPECT_TRUE(find_text(long_text.c_str(), "<a>", s));
    // The std::string form has a limit too: 1023 of the 2000 bytes come back.
    EXPECT_EQ(s.size(), 1023u);

    struct {
        const char* text;
        bool found;
        bool value;
    } bools[] = {
        {"<hb/>", true, true},
        {"<x><hb /></x>", true, true},
        {"<hb>1</hb>", true, true},
        {"<hb>0</hb>", true, false},
        {"<hb>99999999999999999999999</hb>", false, false},
        {"<other/>", false, false},
        {"<hbx/>", false, false},  // the name occurs, but neither form does
    };
    for (const auto& c : bools) {
        bool value = !c.value;
        EXPECT_EQ(find_bool(c.text, "hb", value), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    find_attribute("<app name=\"worker\" v=\"2\">", "name", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "worker");
    find_attribute("<app name=\"worker\">", "name", buffer, 4);
    EXPECT_STREQ(buffer, "wor");
    // The buffer still holds "wor" from the call before, so an empty result shows that a missing
    // attribute clears it.
    find_attribute("<app>", "name", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

TEST(XmlCopyRawElement, CopiesLinesUpToEndTag) {
    TEMP_XML src("<prefs>\n  <a>1</a>\n  <b/>\n  </prefs> trailing\n<next/>");
    XML_READER& r = src.reader;
    ASSERT_FALSE(r.get_tag());
    char* raw = nullptr;
    // The copy reads from the same input as the reader, starting just behind the tag get_tag took.
    // The result is allocated for the caller, who releases it with free.
    ASSERT_EQ(copy_raw_element(src.io, "prefs", raw), 0);
    // The rest of the start tag's line comes first, as it was.
    EXPECT_STREQ(raw, "<prefs>\n\n  <a>1</a>\n  <b/>\n</prefs>\n");
    free(raw);
    ASSERT_FALSE(r.get_tag());
    // The blanks before the end tag and the text behind it are left out of the copy, but the line
    // is consumed whole, so the reader goes on at <next/>.
    EXPECT_STREQ(r.item_text, "next/");

    TEMP_XML truncated("<prefs>\n<a>1</a>\n");
    ASSERT_FALSE(truncated.reader.get_tag());
    EXPECT_EQ(copy_raw_element(truncated.io, "prefs", raw), ERR_XML_PARSE);
    // raw still had its old, freed address before the call. A failure has to set it to null, or a
    // caller could free it twice.
    EXPECT_EQ(raw, nullptr);

    std::string big = "<p>\n";
    for (int i = 0; i < 2000; i++) big += "<line>" + std::to_string(i) + "</line>\n";
    big += "</p>\n";
    TEMP_XML large(big);
    ASSERT_FALSE(large.reader.get_tag());
    ASSERT_EQ(copy_raw_element(large.io, "p", raw), 0);
    // The reader took "<p>", so the copy starts with the rebuilt tag and its line break, then the
    // break left over from the input. substr(4) drops "<p>\n" from the source to match.
    EXPECT_EQ(std::string(raw), "<p>\n\n" + big.substr(4));
    free(raw);
}

TEST(XmlCopyRawElement, EndTagFoundOnLongLinesAndContentBeforeItKept) {
    struct {
        std::string input;
        std::string stored;
    } cases[] = {
        // Content sharing the end tag's line is part of the element.
        {"<p>\n<a>1</a>\n<b>2</b></p> dropped\n<next/>", "<p>\n<a>1</a>\n<b>2</b></p>\n"},
        {"<p>\n<a>1</a>\n   </p>\n<next/>", "<p>\n<a>1</a>\n</p>\n"},
        // An end tag anywhere on a line far longer than a line buffer, including across
        // the 255-byte mark.
        {"<p>\n" + std::string(253, 'x') + "</p>\n<next/>",
         "<p>\n" + std::string(253, 'x') + "</p>\n"},
        {"<p>\n" + std::string(5000, 'y') + "\n</p>\n<next/>",
         "<p>\n" + std::string(5000, 'y') + "\n</p>\n"},
    };
    for (const auto& c : cases) {
        // Copied from the line after the start tag's.
        TEMP_XML from_start(c.input.substr(4));
        char* raw = nullptr;
        ASSERT_EQ(copy_raw_element(from_start.io, "p", raw), 0) << c.input.substr(0, 40);
        EXPECT_EQ(std::string(raw), c.stored) << c.input.substr(0, 40);
        free(raw);
        ASSERT_FALSE(from_start.reader.get_tag());
        EXPECT_STREQ(from_start.reader.item_text, "next/");
    }
}
