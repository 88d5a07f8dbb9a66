// What the client puts in a channel, taken as the runtime takes it: a segment's bytes as the peer
// left them (a slot's text need not end inside the slot), the receive from control_in and
// heartbeat_in, and the readers of heartbeat, control and upload texts. The received text must be the slot's text, cut and terminated
// within the buffer, the slot must be emptied, and what the readers report must be in the text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/messages.h"
#include "runtime/segment.h"

namespace {

[[noreturn]] void broken() { std::abort(); }

bool has(const char* text, const char* tag) { return std::strstr(text, tag) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input fills the segment from its start; what it leaves is zero.
    static SEGMENT_CHANNELS segment;
    std::memset(&segment, 0, sizeof segment);
    std::memcpy(&segment, data, size < sizeof segment ? size : sizeof segment);
    MESSAGE_SLOT& slot = size % 2 ? segment.control_in : segment.heartbeat_in;
    const bool full = slot_is_full(slot);

    // A guard after the buffer catches a receive that writes past its documented size.
    char out[MESSAGE_RECEIVE_SIZE + 16];
    std::memset(out, 0x5A, sizeof out);
    bool got = try_receive(slot, out);
    if (got != full) broken();
    for (size_t i = MESSAGE_RECEIVE_SIZE; i < sizeof out; ++i)
        if (out[i] != 0x5A) broken();
    if (!got) return 0;
    if (slot_is_full(slot)) broken();
    const size_t length = strnlen(out, MESSAGE_RECEIVE_SIZE);
    if (length >= MESSAGE_RECEIVE_SIZE) broken();
    if (std::memcmp(out, slot.buf + 1, length) != 0) broken();
    if (length < MESSAGE_TEXT_MAX && slot.buf[1 + length] != 0) broken();

    HEARTBEAT_INFO beat = read_heartbeat(out);
    if (beat.heartbeat != has(out, "<heartbeat/>")) broken();
    if (beat.has_wss && (!has(out, "<wss>") || !std::isfinite(beat.wss))) broken();
    if (beat.has_max_wss && (!has(out, "<max_wss>") || !std::isfinite(beat.max_wss))) broken();
    if (beat.has_suspend_network && !has(out, "suspend_network")) broken();
    unsigned tags = control_tags(out);
    if (((tags & CONTROL_QUIT) != 0) != has(out, "<quit/>")) broken();
    if (((tags & CONTROL_ABORT) != 0) != has(out, "<abort/>")) broken();
    if (((tags & CONTROL_SUSPEND) != 0) != has(out, "<suspend/>")) broken();
    int status = 0;
    if (read_upload_status(out, status) && !has(out, "<status>")) broken();

    // The same text sent back through an empty slot arrives unchanged.
    MESSAGE_SLOT echo;
    std::memset(echo.buf, 0, sizeof echo.buf);
    if (!try_send(echo, out) || try_send(echo, "second")) broken();
    char again[MESSAGE_RECEIVE_SIZE];
    if (!try_receive(echo, again) || std::strcmp(again, out) != 0) broken();
    return 0;
}
