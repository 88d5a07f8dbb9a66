/*
 * Turns the raw text of slot messages into named values and JSON lines. One scanner,
 * parse_message_values, feeds two readers: parse_status_values picks the known status figures from
 * its list, and json_event_line writes the whole list out. Both test numbers with to_double, so
 * they agree on what reads as one. merge_status_values folds successive readings into a running
 * status. Nothing is kept between calls.
 */
#include "tools/slot/slot_messages.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

const char* slot_channel_name(SLOT_CHANNEL channel) {
    switch (channel) {
    case SLOT_CHANNEL::control_in: return "control_in";
    case SLOT_CHANNEL::graphics_out: return "graphics_out";
    case SLOT_CHANNEL::heartbeat_in: return "heartbeat_in";
    case SLOT_CHANNEL::status_out: return "status_out";
    case SLOT_CHANNEL::trickle_out: return "trickle_out";
    case SLOT_CHANNEL::trickle_in: return "trickle_in";
    }
    // Reached only by a value outside the enumerators, such as a cast from another channel's
    // position.
    return "?";
}

bool channel_from_app(SLOT_CHANNEL channel) {
    return channel == SLOT_CHANNEL::graphics_out || channel == SLOT_CHANNEL::status_out ||
           channel == SLOT_CHANNEL::trickle_out;
}

// A single forward scan with no nesting: an element runs to the first end tag of its own name, and
// what lies between is kept as raw text. "<a><b>1</b></a><c/>" gives a with the text "<b>1</b>",
// then c marked empty; b is not listed.
std::vector<MESSAGE_VALUE> parse_message_values(const std::string& text) {
    std::vector<MESSAGE_VALUE> values;
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('<', pos);
        if (open == std::string::npos) break;
        size_t close = text.find('>', open);
        if (close == std::string::npos) break;
        std::string tag = text.substr(open + 1, close - open - 1);
        pos = close + 1;
        // Only the tag itself is skipped, so a stray end tag, a declaration or an empty "<>" does
        // not stop the scan.
        if (tag.empty() || tag[0] == '/' || tag[0] == '?' || tag[0] == '!') continue;
        MESSAGE_VALUE v;
        if (tag.back() == '/') {
            tag.pop_back();
            while (!tag.empty() && tag.back() == ' ') tag.pop_back();
            v.name = tag;
            v.empty = true;
            values.push_back(v);
            continue;
        }
        // Attributes are not part of any message; the name is what precedes a blank.
        std::string name = tag.substr(0, tag.find(' '));
        std::string end_tag = "</" + name + ">";
        size_t end = text.find(end_tag, pos);
        if (end == std::string::npos) break;
        v.name = name;
        v.text = text.substr(pos, end - pos);
        values.push_back(v);
        pos = end + end_tag.size();
    }
    return values;
}

static bool to_double(const std::string& s, double& out) {
    if (s.empty()) return false;
    // strtod sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t') ++end;
    // The number must fill the text up to trailing white space: "12.5\n" is accepted, "12.5s" is
    // not. "1e999" fails by range and "nan" by the finite test. On failure out is left alone.
    if (errno == ERANGE || *end != '\0' || end == s.c_str() || !std::isfinite(d)) return false;
    out = d;
    return true;
}

STATUS_VALUES parse_status_values(const std::string& text) {
    STATUS_VALUES s;
    for (const MESSAGE_VALUE& v : parse_message_values(text)) {
        // When a name occurs twice, the later readable value wins.
        double d = 0;
        bool number = to_double(v.text, d);
        if (v.name == "current_cpu_time" && number) {
            s.has_current_cpu_time = true;
            s.current_cpu_time = d;
        } else if (v.name == "checkpoint_cpu_time" && number) {
            s.has_checkpoint_cpu_time = true;
            s.checkpoint_cpu_time = d;
        } else if (v.name == "fraction_done" && number) {
            s.has_fraction_done = true;
            s.fraction_done = d;
        } else if (v.name == "other_pid" && number && d == std::floor(d) && std::fabs(d) < 2147483648.0) {
            // The whole-number and range tests keep the cast to int defined: 2147483647 passes,
            // while 2147483648 and 12.5 leave the field unset.
            s.has_other_pid = true;
            s.other_pid = static_cast<int>(d);
        } else if (v.name == "bytes_sent" && number) {
            s.has_bytes_sent = true;
            s.bytes_sent = d;
        } else if (v.name == "bytes_received" && number) {
            s.has_bytes_received = true;
            s.bytes_received = d;
        } else if (v.name == "want_network") {
            // Unlike the figures, this one also counts as an empty element: "<want_network/>" and
            // a text of 1 give true, a text of 0 gives false.
            s.want_network = v.empty || (number && d != 0);
        }
    }
    return s;
}

// The flags decide, not the values, so a reported 0 replaces an earlier figure, while one that did
// not parse leaves it standing.
void merge_status_values(STATUS_VALUES& into, const STATUS_VALUES& latest) {
    if (latest.has_current_cpu_time) {
        into.has_current_cpu_time = true;
        into.current_cpu_time = latest.current_cpu_time;
    }
    if (latest.has_checkpoint_cpu_time) {
        into.has_checkpoint_cpu_time = true;
        into.checkpoint_cpu_time = latest.checkpoint_cpu_time;
    }
    if (latest.has_fraction_done) {
        into.has_fraction_done = true;
        into.fraction_done = latest.fraction_done;
    }
    if (latest.has_other_pid) {
        into.has_other_pid = true;
        into.other_pid = latest.other_pid;
    }
    if (latest.has_bytes_sent) {
        into.has_bytes_sent = true;
        into.bytes_sent = latest.bytes_sent;
    }
    if (latest.has_bytes_received) {
        into.has_bytes_received = true;
        into.bytes_received = latest.bytes_received;
    }
    into.want_network = latest.want_network;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Read as unsigned, a byte from 0x80 up stays positive; as a negative char it would print as
    // more than four hex digits and overrun the escape.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                // Messages are meant to be ASCII; anything else is shown byte by byte so the
                // line stays valid JSON whatever the application sent.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

static std::string json_number(double d) {
    // The shortest text that reads back as the same double: 0.04, not 0.040000000000000001.
    char buf[64];
    // 17 significant digits are enough for any finite double to read back the same, so the last
    // pass needs no check. 0.04 stops at 15 digits; 0.1 + 0.2 goes on to 17 and gives
    // 0.30000000000000004.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

static std::string time_text(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    return buf;
}

std::string json_event_line(const SLOT_MESSAGE& message) {
    std::string line = "{\"t\":" + time_text(message.time) + ",\"dir\":\"" +
                       (message.from_app() ? "from_app" : "to_app") + "\",\"channel\":\"" +
                       slot_channel_name(message.channel) + "\",\"text\":" + json_string(message.text) +
                       ",\"values\":{";
    bool first = true;
    for (const MESSAGE_VALUE& v : parse_message_values(message.text)) {
        if (!first) line += ',';
        first = false;
        line += json_string(v.name) + ':';
        double d = 0;
        // Tested before the number, since an empty element also has an empty text and would
        // otherwise be written as "".
        if (v.empty)
            line += "true";
        else if (to_double(v.text, d))
            line += json_number(d);
        else
            line += json_string(v.text);
    }
    line += "}}";
    return line;
}

// Only the event name is escaped here; a caller putting free text into fields must pass it through
// json_string first.
std::string json_lifecycle_line(double time, const char* event, const std::string& fields) {
    return "{\"t\":" + time_text(time) + ",\"event\":" + json_string(event) + fields + "}";
}
