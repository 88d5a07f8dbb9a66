// A small pull reader for the XML dialect the system reads and writes: elements, text, CDATA,
// comments, five named entities and decimal character references. No namespaces, no document
// type declarations; attributes are handed back as raw text only.
//
// Readers loop on get_tag() and offer each tag to the typed element readers until one accepts:
//
//     while (!reader.get_tag()) {
//         if (reader.parse_int("count", count)) continue;
//         if (reader.parse_text("name", name, sizeof name)) continue;
//         reader.skip_element(reader.item_text, verbose, "job.xml");
//     }
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The byte source and text sink under every reader and record writer. Refers to, does not own,
// an open C stream.
struct TEXT_IO {
    FILE* file;
    // Set once the readers below met a NUL byte: from then on the input has ended for them.
    bool ended_at_nul = false;
    // The line the next byte is on, counted from 1, so a reader can say where it stopped.
    int line = 1;

    explicit TEXT_IO(FILE* f) : file(f) {}

    // As fgetc: 0..255, or EOF. The readers below treat a NUL byte as the end of the input,
    // for good: nothing after it is read.
    int get_byte();
    void unget_byte(int c);
    // As fgets: at most size - 1 bytes up to and including a line feed; null at end of input.
    char* get_line(char* buffer, int size);
    int print(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
};

// Kinds returned by XML_READER::get_item.
enum : int {
    XML_ITEM_COMMENT = 1,  // internal: get_item skips comments and never returns it
    XML_ITEM_EOF = 2,
    XML_ITEM_CDATA = 3,
    XML_ITEM_TAG = 4,
    XML_ITEM_TEXT = 5,
    XML_ITEM_OVERFLOW = 6,
};

constexpr int XML_ITEM_TEXT_SIZE = 4096;
// Tag names and short element contents (numbers, end tags) are read into buffers of this size.
constexpr int XML_SHORT_SIZE = 256;
// parse_string reads at most this many bytes less one.
constexpr int XML_STRING_SIZE = 262144;

struct XML_READER {
    char item_text[XML_ITEM_TEXT_SIZE];
    bool item_is_tag;
    TEXT_IO* source;
    // Whether the content the last element reader read did not fit its buffer (the reader then
    // refused the element and the rest of the content is still unread): lets a caller tell a
    // value that is too long from one that is malformed.
    bool content_overflowed = false;
    // Whether the last get_tag() stopped at an item too long for item_text (rather than at the
    // end of the input).
    bool item_overflowed = false;
    // Whether the last get_tag() found no item (the input ended or an item overflowed).
    bool tag_stopped = false;
    // The line the last item read began on.
    int item_line = 1;
    // The text the last number or flag reader found in its element, as written: lets a caller
    // say what a refused value was.
    std::string value_text;

    explicit XML_READER(TEXT_IO* in) : item_text{}, item_is_tag(false), source(in) {}

    // Reads the next item (tag name with any '/', trimmed text, or CDATA content) into buffer.
    // attributes may be null; attribute bytes beyond its size are dropped.
    int get_item(char* buffer, int size, char* attributes, int attributes_size);

    // True when the input has ended or an item overflowed (the caller stops); false when an
    // item was read into item_text and item_is_tag set.
    bool get_tag();

    // The document's first tag, after an optional XML declaration, is exactly name.
    bool parse_start(const char* name);

    // Element readers, called right after get_tag() returned a tag. Each returns false without
    // consuming anything when item_text is not its element; otherwise it reads the content and
    // the end tag. All but parse_text write their output only on success; parse_text reads
    // straight into the caller's buffer.
    bool parse_text(const char* name, char* buffer, int size);
    bool parse_string(const char* name, std::string& out);
    bool parse_int(const char* name, int& out);
    bool parse_uint64(const char* name, uint64_t& out);
    bool parse_double(const char* name, double& out);
    bool parse_bool(const char* name, bool& out);

    // Consumes everything up to the end tag of the element whose start tag was just read
    // (nothing for an end tag or a self-closing tag). verbose logs
    // "Unrecognized XML tag '<tag>' in <where>; skipping".
    void skip_element(const char* tag, bool verbose, const char* where);
};

// Whole-text functions over a text held in memory.

// The text between the '>' closing start_tag (e.g. "<soft_link>") and the next '<', trimmed
// and entity-decoded; at most size - 1 bytes (string form: at most 1023).
bool find_text(const char* text, const char* start_tag, char* buffer, int size);
bool find_text(const char* text, const char* start_tag, std::string& out);

// False when name does not occur; "<name/>" or "<name />" gives true; "<name>N</name>" gives
// N != 0.
bool find_bool(const char* text, const char* name, bool& out);

// The text between the first pair of double quotes after name; empty when name is absent.
void find_attribute(const char* text, const char* name, char* buffer, int size);

// Copies an element whose start tag was just read, line by line, as raw text:
// "<name>\n" ... "</name>\n". The end tag's line keeps what precedes the tag (unless blank);
// what follows it on that line is dropped. result is allocated with malloc and owned by the
// caller (free()).
// Returns 0, ERR_MALLOC, or ERR_XML_PARSE when the end tag never comes (result is then null).
int copy_raw_element(TEXT_IO& in, const char* name, char*& result);

// Escapes text for element content: '<' and '&' as entities, tab, line feed, carriage return
// and bytes >= 0x80 as decimal references, other control bytes dropped. Always terminated.
void xml_escape(const char* text, char* buffer, int size);

// Decodes the five named entities and decimal references in place, in one pass.
void xml_unescape(char* buffer);
