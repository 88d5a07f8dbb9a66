// The shared segment between the client and the application, and its one-slot channels.
//
// The layout and the channel operations are portable (plain memory, no system calls), so the
// host build tests them and both sides of the link use the very same code. The named mapping
// operations at the bottom are Win32 and live in segment_win.cpp.
#pragma once

#include <cstddef>

// One mailbox: byte 0 is the full flag, bytes 1..1023 a NUL-terminated text.
constexpr int MESSAGE_SLOT_SIZE = 1024;
// Longest text a slot carries; a longer one is cut to this.
constexpr int MESSAGE_TEXT_MAX = MESSAGE_SLOT_SIZE - 2;
// Smallest buffer try_receive may be given.
constexpr int MESSAGE_RECEIVE_SIZE = MESSAGE_SLOT_SIZE - 1;
constexpr int SHARED_SEGMENT_SIZE = 8192;
// Capacity of the buffers that hold a segment name, with or without the global prefix.
constexpr int SEGMENT_NAME_SIZE = 256;

struct MESSAGE_SLOT {
    // Only ever touched through the operations below: they order the flag against the text.
    char buf[MESSAGE_SLOT_SIZE];
};

// The eight channels in their fixed order. The two unnamed ones keep the offsets of the later
// channels where the client expects them; nothing here reads or writes them.
struct SEGMENT_CHANNELS {
    MESSAGE_SLOT control_in;  // client -> application
    MESSAGE_SLOT reserved_1;
    MESSAGE_SLOT reserved_2;
    MESSAGE_SLOT graphics_out;  // application -> client
    MESSAGE_SLOT heartbeat_in;  // client -> application
    MESSAGE_SLOT status_out;    // application -> client
    MESSAGE_SLOT trickle_out;   // application -> client
    MESSAGE_SLOT trickle_in;    // client -> application
};
static_assert(sizeof(MESSAGE_SLOT) == MESSAGE_SLOT_SIZE, "slot layout");
static_assert(sizeof(SEGMENT_CHANNELS) == SHARED_SEGMENT_SIZE, "segment layout");

// Channel numbers (the slot index within the segment), for code that names channels in logs.
enum SEGMENT_CHANNEL {
    CHANNEL_CONTROL_IN = 0,
    CHANNEL_GRAPHICS_OUT = 3,
    CHANNEL_HEARTBEAT_IN = 4,
    CHANNEL_STATUS_OUT = 5,
    CHANNEL_TRICKLE_OUT = 6,
    CHANNEL_TRICKLE_IN = 7,
};
constexpr int SEGMENT_CHANNEL_COUNT = 8;

// The runtime's handle on the mapped segment; shm is null until attached.
struct SHARED_SEGMENT {
    SEGMENT_CHANNELS* shm = nullptr;
};

// The slot for a channel number 0..7; null for a number outside that range or no segment.
MESSAGE_SLOT* segment_channel(SEGMENT_CHANNELS* shm, int channel);
// "control_in", "graphics_out", ...; "reserved_1"/"reserved_2"; "" for a bad number.
const char* channel_name(int channel);

// Stores text (cut to MESSAGE_TEXT_MAX characters) and then marks the slot full; false with
// nothing written when the slot is still full.
bool try_send(MESSAGE_SLOT& slot, const char* text);
// When the slot is full: copies its text into out (at least MESSAGE_RECEIVE_SIZE bytes), then
// empties the slot and returns true. An empty slot returns false and leaves out untouched.
bool try_receive(MESSAGE_SLOT& slot, char* out);
// Stores text and marks the slot full whatever it held; an untaken message is lost.
void force_send(MESSAGE_SLOT& slot, const char* text);
// The full flag as the other process last published it.
bool slot_is_full(const MESSAGE_SLOT& slot);
// Every slot empty (all 8192 bytes zero). Does nothing without a segment.
void reset_segment(SHARED_SEGMENT& segment);

// "shm_" + comm_obj_name into out (SEGMENT_NAME_SIZE bytes). Returns ERR_FAILED, with out empty,
// when the global form of the name ("Global\\shm_" + name + NUL) would not fit in SEGMENT_NAME_SIZE
// bytes: a cut name would open some other segment, so it is refused instead.
int segment_name(const char* comm_obj_name, char* out);
// "Global\\" + name into out (SEGMENT_NAME_SIZE bytes); ERR_FAILED, with out empty, when it does
// not fit.
int global_segment_name(const char* name, char* out);

// ---- Named mappings (Win32 only; segment_win.cpp) ----------------------------------------
// A mapping handle is the system's HANDLE; null means none.
typedef void* MAPPING_HANDLE;

// Opens an existing mapping, "Global\\" + name first, then the bare name, with read, write and
// query access; maps the whole of it when address is given. Null when neither name opens or the
// view cannot be mapped (no handle is left open then).
MAPPING_HANDLE attach_segment(const char* name, void** address);
// The creating side: a paging-file-backed mapping of size bytes that every local account may
// read and write (the application may run under another account than its creator). With global
// set, "Global\\" + name is tried first and the bare name only when the global namespace refuses
// access. A mapping that already existed is closed and refused (the system's last error says
// ERROR_ALREADY_EXISTS). Maps the whole of it into *address. Null on failure; a failure to build
// the security descriptor also prints one line to standard error.
MAPPING_HANDLE create_segment(const char* name, int size, void** address, bool global);
// Unmaps address when given and closes the handle; returns 0.
int detach_segment(MAPPING_HANDLE handle, void* address);
