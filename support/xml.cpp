#include "support/xml.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "support/errors.h"
#include "support/log_line.h"
#include "support/strings.h"

int TEXT_IO::get_byte() {
    int c = fgetc(file);
    if (c == '\n') ++line;
    return c;
}

void TEXT_IO::unget_byte(int c) {
    if (c == '\n') --line;
    ungetc(c, file);
}

char* TEXT_IO::get_line(char* buffer, int size) { return fgets(buffer, size, file); }

int TEXT_IO::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vfprintf(file, format, args);
    va_end(args);
    return n;
}

namespace {

// A NUL byte ends the input for every reader: it cannot be part of any text we store. The end
// is final, so the text after a NUL can never pass for the rest of the element it cut short.
int next_byte(TEXT_IO& in) {
    if (in.ended_at_nul) return EOF;
    int c = in.get_byte();
    if (c != 0) return c;
    in.ended_at_nul = true;
    return EOF;
}

bool is_space(int c) { return c >= 0 && c < 0x80 && isspace(c); }

// After "<!--": reads up to and including "-->". The opening dashes do not count towards the
// closing marker, so "<!-->" is not a complete comment.
int skip_comment(TEXT_IO& in) {
    int prev2 = 0, prev1 = 0;
    for (;;) {
        int c = next_byte(in);
        if (c == EOF) return XML_ITEM_EOF;
        if (c == '>' && prev1 == '-' && prev2 == '-') return XML_ITEM_COMMENT;
        prev2 = prev1;
        prev1 = c;
    }
}

// After "<![CDATA[": stores the section into buffer from its start, at most size - 9 bytes.
// A longer section is read on to its end marker and reported as an overflow: cut content
// must not pass for the whole, and the input after the section must stay readable, so that
// skipping an unknown element does not swallow the rest of the document.
int scan_cdata(TEXT_IO& in, char* buffer, int size) {
    int limit = size - 9 > 0 ? size - 9 : 0;
    int n = 0;
    bool cut = false;
    int prev2 = 0, prev1 = 0;
    for (;;) {
        int c = next_byte(in);
        if (c == EOF) {
            buffer[n] = '\0';
            return XML_ITEM_EOF;
        }
        if (n < limit) {
            buffer[n++] = char(c);
        } else {
            cut = true;
        }
        if (c == '>' && prev1 == ']' && prev2 == ']') {
            if (cut) {
                buffer[n] = '\0';
                return XML_ITEM_OVERFLOW;
            }
            buffer[n - 3] = '\0';
            return XML_ITEM_CDATA;
        }
        prev2 = prev1;
        prev1 = c;
    }
}

// After '<'. The name buffer keeps every '/', so "a/", "/a" and "a /" all carry their slash.
int scan_tag(TEXT_IO& in, char* buffer, int size, char* attributes, int attributes_size) {
    int name_length = 0, attr_length = 0;
    int spaces = 0;
    for (int i = 0;; i++) {
        int c = next_byte(in);
        if (c == EOF) {
            buffer[name_length] = '\0';
            return XML_ITEM_EOF;
        }
        if (c == '>') {
            buffer[name_length] = '\0';
            if (attributes && attributes_size > 0) attributes[attr_length] = '\0';
            return XML_ITEM_TAG;
        }
        bool to_name;
        if (is_space(c)) {
            spaces++;
            to_name = false;
            if (spaces == 1) c = -1;  // the separator itself is not kept
        } else {
            to_name = c == '/' || spaces == 0;
        }
        if (to_name) {
            if (name_length >= size - 1) {
                buffer[name_length] = '\0';
                return XML_ITEM_OVERFLOW;
            }
            buffer[name_length++] = char(c);
        } else if (c != -1 && attributes && attr_length < attributes_size - 1) {
            attributes[attr_length++] = char(c);
        }
        if (i == 2 && name_length >= 3 && memcmp(buffer, "!--", 3) == 0) {
            buffer[name_length] = '\0';
            return skip_comment(in);
        }
        if (i == 7 && name_length >= 8 && memcmp(buffer, "![CDATA[", 8) == 0) {
            return scan_cdata(in, buffer, size);
        }
    }
}

bool is_end_tag(const char* item, const char* name) {
    return item[0] == '/' && strcmp(item + 1, name) == 0;
}

// Reads the item after an element's content and checks that it is the element's end tag.
bool read_end_tag(XML_READER& reader, const char* name) {
    char end[XML_SHORT_SIZE];
    return reader.get_item(end, sizeof end, nullptr, 0) == XML_ITEM_TAG && is_end_tag(end, name);
}

bool is_self_closing(const char* item, const char* name) {
    size_t n = strlen(item);
    size_t k = strlen(name);
    return n == k + 1 && item[k] == '/' && memcmp(item, name, k) == 0;
}

// Shared by parse_text and parse_string: content into buffer, then the end tag.
bool read_text_content(XML_READER& reader, const char* name, char* buffer, int size) {
    int kind = reader.get_item(buffer, size, nullptr, 0);
    reader.content_overflowed = kind == XML_ITEM_OVERFLOW;
    if (kind == XML_ITEM_TAG) {
        if (!is_end_tag(buffer, name)) return false;
        buffer[0] = '\0';
        return true;
    }
    if (kind != XML_ITEM_TEXT && kind != XML_ITEM_CDATA) return false;
    if (!read_end_tag(reader, name)) return false;
    if (kind == XML_ITEM_TEXT) xml_unescape(buffer);
    return true;
}

// Shared by the number readers: content into buffer, or empty for "<name></name>". False on a
// foreign tag, end of input or overflow.
bool read_number_content(XML_READER& reader, const char* name, char* buffer, int size,
                         bool& empty) {
    int kind = reader.get_item(buffer, size, nullptr, 0);
    reader.content_overflowed = kind == XML_ITEM_OVERFLOW;
    empty = false;
    reader.value_text.clear();
    if (kind == XML_ITEM_TAG) {
        empty = is_end_tag(buffer, name);
        return empty;
    }
    if (kind != XML_ITEM_TEXT && kind != XML_ITEM_CDATA) return false;
    reader.value_text = buffer;
    return true;
}

}  // namespace

int XML_READER::get_item(char* buffer, int size, char* attributes, int attributes_size) {
    if (size <= 0) return XML_ITEM_OVERFLOW;
    if (attributes && attributes_size > 0) attributes[0] = '\0';
    TEXT_IO& in = *source;
    for (;;) {
        int c = next_byte(in);
        if (c == EOF) {
            buffer[0] = '\0';
            return XML_ITEM_EOF;
        }
        if (is_space(c)) continue;
        item_line = in.line;
        if (c == '<') {
            int kind = scan_tag(in, buffer, size, attributes, attributes_size);
            if (kind == XML_ITEM_COMMENT) continue;
            if (kind == XML_ITEM_TAG || kind == XML_ITEM_CDATA) trim_in_place(buffer);
            return kind;
        }
        int n = 0;
        for (;;) {
            if (n >= size - 1) {
                buffer[n] = '\0';
                return XML_ITEM_OVERFLOW;
            }
            buffer[n++] = char(c);
            c = next_byte(in);
            if (c == EOF) {
                // Text at the very end of the input is not an item.
                buffer[n] = '\0';
                return XML_ITEM_EOF;
            }
            if (c == '<') {
                in.unget_byte(c);
                break;
            }
        }
        buffer[n] = '\0';
        trim_in_place(buffer);
        return XML_ITEM_TEXT;
    }
}

bool XML_READER::get_tag() {
    int kind = get_item(item_text, sizeof item_text, nullptr, 0);
    item_overflowed = kind == XML_ITEM_OVERFLOW;
    tag_stopped = kind == XML_ITEM_EOF || kind == XML_ITEM_OVERFLOW;
    if (tag_stopped) return true;
    item_is_tag = kind == XML_ITEM_TAG;
    if (strlen(item_text) > 246) item_text[246] = '\0';
    return false;
}

bool XML_READER::parse_start(const char* name) {
    char tag[XML_SHORT_SIZE];
    if (get_item(tag, sizeof tag, nullptr, 0) != XML_ITEM_TAG) return false;
    if (strstr(tag, "?xml")) {
        if (get_item(tag, sizeof tag, nullptr, 0) != XML_ITEM_TAG) return false;
    }
    return strcmp(tag, name) == 0;
}

// The element readers also insist that the current item is a tag: a stray text item that
// happens to spell an element's name is not a start tag.

bool XML_READER::parse_text(const char* name, char* buffer, int size) {
    if (!item_is_tag || size <= 0) return false;
    if (is_self_closing(item_text, name)) {
        buffer[0] = '\0';
        return true;
    }
    if (strcmp(item_text, name) != 0) return false;
    return read_text_content(*this, name, buffer, size);
}

bool XML_READER::parse_string(const char* name, std::string& out) {
    if (!item_is_tag) return false;
    if (is_self_closing(item_text, name)) {
        out.clear();
        return true;
    }
    if (strcmp(item_text, name) != 0) return false;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[XML_STRING_SIZE]);
    if (!buffer) return false;
    if (!read_text_content(*this, name, buffer.get(), XML_STRING_SIZE)) return false;
    out = buffer.get();
    return true;
}

bool XML_READER::parse_int(const char* name, int& out) {
    if (!item_is_tag || strcmp(item_text, name) != 0) return false;
    char text[XML_SHORT_SIZE];
    bool empty;
    if (!read_number_content(*this, name, text, sizeof text, empty)) return false;
    long value = 0;
    if (!empty) {
        char* end;
        errno = 0;
        value = strtol(text, &end, 0);
        if (errno != 0 || *end != '\0') return false;
        // long is wider than int on some hosts; a value that does not fit is refused
        // rather than cut, as it is where long and int agree.
        if (value < INT_MIN || value > INT_MAX) return false;
        if (!read_end_tag(*this, name)) return false;
    }
    out = int(value);
    return true;
}

bool XML_READER::parse_uint64(const char* name, uint64_t& out) {
    if (!item_is_tag || strcmp(item_text, name) != 0) return false;
    char text[XML_SHORT_SIZE];
    bool empty;
    if (!read_number_content(*this, name, text, sizeof text, empty)) return false;
    unsigned long long value = 0;
    if (!empty) {
        char* end;
        errno = 0;
        value = strtoull(text, &end, 0);
        if (errno != 0 || *end != '\0') return false;
        if (!read_end_tag(*this, name)) return false;
    }
    out = uint64_t(value);
    return true;
}

bool XML_READER::parse_double(const char* name, double& out) {
    if (!item_is_tag || strcmp(item_text, name) != 0) return false;
    char text[XML_SHORT_SIZE];
    bool empty;
    if (!read_number_content(*this, name, text, sizeof text, empty)) return false;
    double value = 0;
    if (!empty) {
        char* end;
        errno = 0;
        value = strtod(text, &end);
        if (errno != 0 || *end != '\0') return false;
        if (!read_end_tag(*this, name)) return false;
    }
    out = value;
    return true;
}

bool XML_READER::parse_bool(const char* name, bool& out) {
    if (!item_is_tag) return false;
    value_text.clear();
    if (is_self_closing(item_text, name)) {
        out = true;
        return true;
    }
    if (strcmp(item_text, name) != 0) return false;
    char text[XML_SHORT_SIZE];
    int kind = get_item(text, sizeof text, nullptr, 0);
    content_overflowed = kind == XML_ITEM_OVERFLOW;
    if (kind != XML_ITEM_TEXT && kind != XML_ITEM_CDATA) return false;
    value_text = text;
    char* end;
    long value = strtol(text, &end, 0);
    if (*end != '\0') return false;
    if (!read_end_tag(*this, name)) return false;
    out = value != 0;
    return true;
}

void XML_READER::skip_element(const char* tag, bool verbose, const char* where) {
    if (verbose) log_line("Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where);
    if (strchr(tag, '/')) return;
    // Nested elements are skipped by a stack of open names rather than by recursion, so a
    // deeply nested input cannot exhaust the stack.
    std::vector<std::string> open;
    open.emplace_back(tag);
    char item[XML_SHORT_SIZE];
    while (!open.empty()) {
        int kind = get_item(item, sizeof item, nullptr, 0);
        if (kind == XML_ITEM_EOF) return;
        if (kind != XML_ITEM_TAG) continue;  // text, CDATA, or an abandoned over-long tag
        if (is_end_tag(item, open.back().c_str())) {
            open.pop_back();
        } else if (!strchr(item, '/')) {
            open.emplace_back(item);
        }
    }
}

void xml_unescape(char* buffer) {
    static const struct {
        const char* entity;
        char value;
    } named[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    const char* in = buffer;
    char* out = buffer;
    while (*in) {
        if (*in != '&') {
            *out++ = *in++;
            continue;
        }
        bool done = false;
        for (const auto& e : named) {
            size_t k = strlen(e.entity);
            if (strncmp(in, e.entity, k) == 0) {
                *out++ = e.value;
                in += k;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (in[1] == '#') {
            const char* p = in + 2;
            while (*p && is_space(static_cast<unsigned char>(*p))) p++;
            if (*p == '+' || *p == '-') p++;
            if (isdigit(static_cast<unsigned char>(*p))) {
                const char* digits_end = p;
                while (isdigit(static_cast<unsigned char>(*digits_end))) digits_end++;
                // Clamped to 32 bits so that the byte does not depend on the width of long.
                long long value = strtoll(in + 2, nullptr, 10);
                if (value > INT_MAX) value = INT_MAX;
                if (value < INT_MIN) value = INT_MIN;
                const char* semicolon = strchr(digits_end, ';');
                *out++ = char(static_cast<unsigned int>(value) & 0xFF);
                in = semicolon ? semicolon + 1 : digits_end;
                continue;
            }
        }
        *out++ = *in++;
    }
    *out = '\0';
}

void xml_escape(const char* text, char* buffer, int size) {
    if (size <= 0) return;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        char piece[8];
        int length;
        unsigned char c = *p;
        if (c == '<') {
            length = snprintf(piece, sizeof piece, "&lt;");
        } else if (c == '&') {
            length = snprintf(piece, sizeof piece, "&amp;");
        } else if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') {
            length = snprintf(piece, sizeof piece, "&#%d;", c);
        } else if (c < 0x20) {
            continue;
        } else {
            piece[0] = char(c);
            length = 1;
        }
        // Only a buffer smaller than one escape ever needs this check.
        if (n + length > size - 1) break;
        memcpy(buffer + n, piece, size_t(length));
        n += length;
        if (n > size - 8) break;
    }
    buffer[n] = '\0';
}

bool find_text(const char* text, const char* start_tag, char* buffer, int size) {
    if (size <= 0) return false;
    const char* p = strstr(text, start_tag);
    if (!p) return false;
    const char* open_end = strchr(p, '>');
    if (!open_end) return false;
    const char* begin = open_end + 1;
    const char* end = strchr(begin, '<');
    if (!end) return false;
    size_t n = size_t(end - begin);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    memcpy(buffer, begin, n);
    buffer[n] = '\0';
    trim_in_place(buffer);
    xml_unescape(buffer);
    return true;
}

bool find_text(const char* text, const char* start_tag, std::string& out) {
    char buffer[1024];
    if (!find_text(text, start_tag, buffer, sizeof buffer)) return false;
    out = buffer;
    return true;
}

bool find_bool(const char* text, const char* name, bool& out) {
    if (!strstr(text, name)) return false;
    std::string n(name);
    if (strstr(text, ("<" + n + "/>").c_str()) || strstr(text, ("<" + n + " />").c_str())) {
        out = true;
        return true;
    }
    std::string start = "<" + n + ">";
    const char* p = strstr(text, start.c_str());
    if (!p) return false;
    errno = 0;
    long value = strtol(p + start.size(), nullptr, 0);
    if (errno != 0) return false;
    out = value != 0;
    return true;
}

void find_attribute(const char* text, const char* name, char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    const char* p = strstr(text, name);
    if (!p) return;
    const char* open = strchr(p, '"');
    if (!open) return;
    const char* close = strchr(open + 1, '"');
    if (!close) return;
    size_t n = size_t(close - open - 1);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    memcpy(buffer, open + 1, n);
    buffer[n] = '\0';
}

namespace {

struct RAW_TEXT {
    char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    bool append(const char* s) {
        size_t k = strlen(s);
        if (length + k + 1 > capacity) {
            size_t want = capacity ? capacity : 1024;
            while (want < length + k + 1) want *= 2;
            char* grown = static_cast<char*>(realloc(data, want));
            if (!grown) return false;
            data = grown;
            capacity = want;
        }
        memcpy(data + length, s, k + 1);
        length += k;
        return true;
    }
};

bool is_blank(const std::string& s) {
    for (char c : s) {
        if (!is_space(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

// Lines are gathered whole, however long: cut into pieces, an end tag spanning two of them
// would go unseen and the element would run on to the end of the file. Content sharing its
// line with the end tag is kept; only the rest of that line after the tag is dropped.
int copy_raw_element(TEXT_IO& in, const char* name, char*& result) {
    result = nullptr;
    std::string n(name);
    std::string start = "<" + n + ">\n";
    std::string end = "</" + n + ">";
    RAW_TEXT raw;
    if (!raw.append(start.c_str())) return ERR_MALLOC;
    std::string line;
    int status = ERR_XML_PARSE;
    for (int c; (c = in.get_byte()) != EOF;) {
        if (c == 0) continue;  // a NUL cannot be held in the text
        line += char(c);
        if (c == '>' && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            line.resize(line.size() - end.size());
            if (is_blank(line)) line.clear();
            while ((c = in.get_byte()) != EOF && c != '\n') {
            }
            if (!raw.append((line + end + "\n").c_str())) {
                status = ERR_MALLOC;
                break;
            }
            result = raw.data;
            return 0;
        }
        if (c == '\n') {
            if (!raw.append(line.c_str())) {
                status = ERR_MALLOC;
                break;
            }
            line.clear();
        }
    }
    free(raw.data);
    return status;
}
