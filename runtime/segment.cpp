// Portable half of the segment: the channel operations over plain memory and the name rules.
#include "runtime/segment.h"

#include <cstdio>
#include <cstring>

#include "support/errors.h"
#include "support/strings.h"

namespace {

// The flag byte is the only thing that orders the two processes: the sender publishes the text
// with a release store of the flag, the receiver reads the flag with acquire before the text,
// and clears it with release only after the text is copied out. On x86-64 these compile to
// plain moves, but they also stop the compiler from moving the text accesses across the flag.
bool flag_is_set(const MESSAGE_SLOT& slot) {
    return __atomic_load_n(&slot.buf[0], __ATOMIC_ACQUIRE) != 0;
}

void publish_flag(MESSAGE_SLOT& slot, char value) {
    __atomic_store_n(&slot.buf[0], value, __ATOMIC_RELEASE);
}

void store_text(MESSAGE_SLOT& slot, const char* text) {
    bounded_copy(slot.buf + 1, text ? text : "", MESSAGE_SLOT_SIZE - 1);
}

}  // namespace

bool try_send(MESSAGE_SLOT& slot, const char* text) {
    if (flag_is_set(slot)) return false;
    store_text(slot, text);
    publish_flag(slot, 1);
    return true;
}

bool try_receive(MESSAGE_SLOT& slot, char* out) {
    if (!flag_is_set(slot)) return false;
    // The peer need not terminate a text that fills the slot; the slot's end bounds it, not a NUL
    // that may lie past the mapping.
    size_t length = strnlen(slot.buf + 1, MESSAGE_SLOT_SIZE - 1);
    if (length > MESSAGE_RECEIVE_SIZE - 1) length = MESSAGE_RECEIVE_SIZE - 1;
    std::memcpy(out, slot.buf + 1, length);
    out[length] = '\0';
    publish_flag(slot, 0);
    return true;
}

// Only for a side that owns both transitions (a creator resetting a channel): a receiver that is
// copying the old text at this moment can see a mix of the two.
void force_send(MESSAGE_SLOT& slot, const char* text) {
    store_text(slot, text);
    publish_flag(slot, 1);
}

bool slot_is_full(const MESSAGE_SLOT& slot) {
    return flag_is_set(slot);
}

void reset_segment(SHARED_SEGMENT& segment) {
    if (!segment.shm) return;
    std::memset(segment.shm, 0, sizeof(SEGMENT_CHANNELS));
    __atomic_thread_fence(__ATOMIC_RELEASE);
}

MESSAGE_SLOT* segment_channel(SEGMENT_CHANNELS* shm, int channel) {
    if (!shm || channel < 0 || channel >= SEGMENT_CHANNEL_COUNT) return nullptr;
    return reinterpret_cast<MESSAGE_SLOT*>(shm) + channel;
}

const char* channel_name(int channel) {
    static const char* const names[SEGMENT_CHANNEL_COUNT] = {
        "control_in",
        "reserved_1",
        "reserved_2",
        "graphics_out",
        "heartbeat_in",
        "status_out",
        "trickle_out",
        "trickle_in",
    };
    if (channel < 0 || channel >= SEGMENT_CHANNEL_COUNT) return "";
    return names[channel];
}

namespace {

const char GLOBAL_PREFIX[] = "Global\\";
const char NAME_PREFIX[] = "shm_";

}  // namespace

int segment_name(const char* comm_obj_name, char* out) {
    out[0] = 0;
    if (!comm_obj_name) return ERR_FAILED;
    // The global form is the longest the name is ever used in, so it sets the limit.
    size_t total = (sizeof(GLOBAL_PREFIX) - 1) + (sizeof(NAME_PREFIX) - 1) + std::strlen(comm_obj_name);
    if (total + 1 > static_cast<size_t>(SEGMENT_NAME_SIZE)) return ERR_FAILED;
    std::snprintf(out, SEGMENT_NAME_SIZE, "%s%s", NAME_PREFIX, comm_obj_name);
    return 0;
}

int global_segment_name(const char* name, char* out) {
    out[0] = 0;
    if (!name) return ERR_FAILED;
    if ((sizeof(GLOBAL_PREFIX) - 1) + std::strlen(name) + 1 > static_cast<size_t>(SEGMENT_NAME_SIZE))
        return ERR_FAILED;
    std::snprintf(out, SEGMENT_NAME_SIZE, "%s%s", GLOBAL_PREFIX, name);
    return 0;
}
