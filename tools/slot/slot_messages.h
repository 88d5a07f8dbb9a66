// The messages a slot client exchanges with the application, as values a person or a test can
// read: which channel, when, the raw text, and the elements parsed out of it. Portable.
#pragma once

#include <string>
#include <vector>

// The channels the client side uses, by their position in the segment.
enum class SLOT_CHANNEL {
    control_in = 0,
    graphics_out = 3,
    heartbeat_in = 4,
    status_out = 5,
    trickle_out = 6,
    trickle_in = 7,
};

const char* slot_channel_name(SLOT_CHANNEL channel);
// True for the channels the application writes and the client empties.
bool channel_from_app(SLOT_CHANNEL channel);

// One element found in a message: "<name>text</name>" gives name and text; an empty element
// "<name/>" gives name, an empty text and `empty` true.
struct MESSAGE_VALUE {
    std::string name;
    std::string text;
    bool empty = false;
};

// Every top-level element of a message, in order. Text outside elements is passed over; an
// element without its end tag ends the list.
std::vector<MESSAGE_VALUE> parse_message_values(const std::string& text);

// The values of a status message. A field is valid only when its `has_` flag is set.
struct STATUS_VALUES {
    bool has_current_cpu_time = false;
    double current_cpu_time = 0;
    bool has_checkpoint_cpu_time = false;
    double checkpoint_cpu_time = 0;
    bool has_fraction_done = false;
    double fraction_done = 0;
    bool has_other_pid = false;
    int other_pid = 0;
    bool has_bytes_sent = false;
    double bytes_sent = 0;
    bool has_bytes_received = false;
    double bytes_received = 0;
    bool want_network = false;
};

// Reads the status elements of a message; elements whose text is not a number are left unset.
STATUS_VALUES parse_status_values(const std::string& text);

// Puts into `into` every value `latest` carries and keeps the others: the runtime's own status
// messages leave out the fraction done until the application sets one, so a display fed only
// the latest message would lose the fraction reported a second earlier. `want_network` is
// always taken from `latest`, which states it by its presence.
void merge_status_values(STATUS_VALUES& into, const STATUS_VALUES& latest);

// A message that went in or out of the segment.
struct SLOT_MESSAGE {
    double time = 0;  // seconds since the application was started
    SLOT_CHANNEL channel = SLOT_CHANNEL::status_out;
    std::string text;
    bool from_app() const { return channel_from_app(channel); }
};

// The JSON line (no line feed) that `--events` writes for a message:
// {"t":1.234,"dir":"from_app","channel":"status_out","text":"...","values":{...}}
// Values that read as finite numbers are written as numbers, empty elements as true, others as
// strings.
std::string json_event_line(const SLOT_MESSAGE& message);
// A lifecycle event: {"t":0.000,"event":"start","pid":1234} and the like; `fields` is inserted
// verbatim after the event name (it must be empty or start with a comma).
std::string json_lifecycle_line(double time, const char* event, const std::string& fields);
// The text as a JSON string literal, quotes included.
std::string json_string(const std::string& text);

// What the application left in the slot after its exit.
struct SLOT_MARKERS {
    bool finish_called = false;        // vorna_finish_called exists
    bool finish_called_empty = false;  // ... and is empty, as it should be
    bool temporary_exit = false;       // vorna_temporary_exit exists
    std::string temporary_exit_text;   // its whole content
    bool lockfile_left = false;        // vorna_lockfile still exists
};
