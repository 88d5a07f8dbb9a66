// Drives the XML reader over arbitrary bytes: the pull loop with every element reader, the
// skipping of unknown elements, raw element copies, and the whole-text functions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/xml.h"

namespace {

// Runs the XML code over one fuzz input in two independent passes. The first wraps the bytes in a
// memory stream and offers each tag to the typed readers in turn until one takes it; what none
// takes is copied raw or skipped. The second treats the same bytes as one string for the search,
// escape and unescape functions. Parsed values are thrown away, so what counts is that the calls
// return cleanly.
void pull_loop(const uint8_t* data, size_t size) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!f) return;
    TEXT_IO io(f);
    XML_READER reader(&io);
    reader.parse_start("job_desc");
    char text[64];
    std::string str;
    int i = 0;
    uint64_t u = 0;
    double d = 0;
    bool b = false;
    int steps = 0;
    // The step limit bounds the loop if the reader keeps finding tags without reaching the end.
    while (!reader.get_tag() && ++steps < 100000) {
        if (!reader.item_is_tag) continue;
        if (reader.parse_text("t", text, sizeof text)) continue;
        if (reader.parse_string("s", str)) continue;
        if (reader.parse_int("i", i)) continue;
        if (reader.parse_uint64("u", u)) continue;
        if (reader.parse_double("d", d)) continue;
        if (reader.parse_bool("b", b)) continue;
        if (strcmp(reader.item_text, "raw") == 0) {
            char* raw = nullptr;
            if (copy_raw_element(io, "raw", raw) == 0) free(raw);
            continue;
        }
        reader.skip_element(reader.item_text, false, "fuzz");
    }
    fclose(f);
}

void whole_text(const uint8_t* data, size_t size) {
    // The copy supplies the terminating zero that the raw bytes lack.
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* t = text.c_str();
    char buffer[32];
    std::string out;
    bool b;
    find_text(t, "<t>", buffer, sizeof buffer);
    find_text(t, "<s>", out);
    find_bool(t, "b", b);
    find_attribute(t, "name", buffer, sizeof buffer);

    char escaped[128];
    xml_escape(t, escaped, sizeof escaped);
    xml_unescape(escaped);
    // Unescaping needs writable text, and &copy[0] is valid even for empty input, where it points
    // at the terminator.
    std::string copy = text;
    xml_unescape(&copy[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pull_loop(data, size);
    whole_text(data, size);
    return 0;
}
