// The segment layout and the one-slot channels over plain memory: what both sides of the link
// rely on byte for byte.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/segment.h"

namespace {

struct ZeroedSegment {
    std::unique_ptr<SEGMENT_CHANNELS> memory{new SEGMENT_CHANNELS()};
    SHARED_SEGMENT segment{memory.get()};
};

TEST(SegmentLayout, ChannelsSitAtTheirFixedOffsets) {
    struct Case {
        size_t offset;
        int number;
        const char* name;
    };
    const Case cases[] = {
        {offsetof(SEGMENT_CHANNELS, control_in), CHANNEL_CONTROL_IN, "control_in"},
        {offsetof(SEGMENT_CHANNELS, graphics_out), CHANNEL_GRAPHICS_OUT, "graphics_out"},
        {offsetof(SEGMENT_CHANNELS, heartbeat_in), CHANNEL_HEARTBEAT_IN, "heartbeat_in"},
        {offsetof(SEGMENT_CHANNELS, status_out), CHANNEL_STATUS_OUT, "status_out"},
        {offsetof(SEGMENT_CHANNELS, trickle_out), CHANNEL_TRICKLE_OUT, "trickle_out"},
        {offsetof(SEGMENT_CHANNELS, trickle_in), CHANNEL_TRICKLE_IN, "trickle_in"},
    };
    ZeroedSegment z;
    for (const Case& c : cases) {
        EXPECT_EQ(c.offset, static_cast<size_t>(c.number) * 1024) << c.name;
        EXPECT_STREQ(channel_name(c.number), c.name);
        EXPECT_EQ(reinterpret_cast<char*>(segment_channel(z.memory.get(), c.number)),
                  reinterpret_cast<char*>(z.memory.get()) + c.offset)
            << c.name;
    }
    EXPECT_EQ(sizeof(SEGMENT_CHANNELS), 8192u);
    EXPECT_EQ(segment_channel(z.memory.get(), 8), nullptr);
    EXPECT_EQ(segment_channel(z.memory.get(), -1), nullptr);
    EXPECT_STREQ(channel_name(8), "");
}

TEST(Channel, SendStoresTextThenFlagAndReceiveEmptiesTheSlot) {
    MESSAGE_SLOT slot{};
    ASSERT_TRUE(try_send(slot, "<heartbeat/>"));
    EXPECT_EQ(slot.buf[0], 1);
    EXPECT_STREQ(slot.buf + 1, "<heartbeat/>");
    EXPECT_TRUE(slot_is_full(slot));

    char out[MESSAGE_RECEIVE_SIZE];
    ASSERT_TRUE(try_receive(slot, out));
    EXPECT_STREQ(out, "<heartbeat/>");
    EXPECT_EQ(slot.buf[0], 0);
    EXPECT_FALSE(slot_is_full(slot));
}

TEST(Channel, FullSlotRefusesTheSecondMessageAndKeepsTheFirst) {
    MESSAGE_SLOT slot{};
    ASSERT_TRUE(try_send(slot, "first"));
    EXPECT_FALSE(try_send(slot, "second"));
    char out[MESSAGE_RECEIVE_SIZE];
    ASSERT_TRUE(try_receive(slot, out));
    EXPECT_STREQ(out, "first");
}

TEST(Channel, EmptySlotLeavesTheBufferUntouched) {
    MESSAGE_SLOT slot{};
    std::strcpy(slot.buf + 1, "stale text of an old message");
    char out[MESSAGE_RECEIVE_SIZE];
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(try_receive(slot, out));
    for (char c : out) ASSERT_EQ(c, 'x');
}

TEST(Channel, LongTextIsCutTo1022Characters) {
    const std::string text(1500, 'a');
    MESSAGE_SLOT slot{};
    ASSERT_TRUE(try_send(slot, text.c_str()));
    char out[MESSAGE_RECEIVE_SIZE];
    ASSERT_TRUE(try_receive(slot, out));
    EXPECT_EQ(std::string(out), text.substr(0, 1022));

    // force_send cuts the same way and overwrites a slot that is still full.
    ASSERT_TRUE(try_send(slot, "untaken"));
    force_send(slot, text.c_str());
    ASSERT_TRUE(try_receive(slot, out));
    EXPECT_EQ(std::string(out), text.substr(0, 1022));
}

// The peer writes the slot directly: a text that fills the last slot of the segment without a
// NUL must be taken cut, never read past the slot (the sanitizers see an overread here: the slot
// is its own allocation).
TEST(Channel, UnterminatedFullSlotIsTakenCutWithinTheSlot) {
    std::unique_ptr<MESSAGE_SLOT> slot(new MESSAGE_SLOT);
    slot->buf[0] = 1;
    std::memset(slot->buf + 1, 'u', MESSAGE_SLOT_SIZE - 1);
    char out[MESSAGE_RECEIVE_SIZE];
    ASSERT_TRUE(try_receive(*slot, out));
    EXPECT_EQ(std::string(out), std::string(MESSAGE_RECEIVE_SIZE - 1, 'u'));
    EXPECT_FALSE(slot_is_full(*slot));
}

TEST(Segment, ResetEmptiesEverySlot) {
    ZeroedSegment z;
    for (int i = 0; i < SEGMENT_CHANNEL_COUNT; ++i) force_send(*segment_channel(z.memory.get(), i), "x");
    reset_segment(z.segment);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(z.memory.get());
    for (int i = 0; i < SHARED_SEGMENT_SIZE; ++i) ASSERT_EQ(bytes[i], 0) << i;

    SHARED_SEGMENT none;
    reset_segment(none);  // no segment: nothing to do, no crash
}

// One sender and one receiver on different threads, as the two processes are: every message
// arrives once, whole and in order.
TEST(Channel, ConcurrentSenderAndReceiverLoseAndMixNothing) {
    MESSAGE_SLOT slot{};
    const int count = 20000;
    std::thread sender([&] {
        char text[64];
        for (int i = 0; i < count; ++i) {
            // The number twice: a receiver that saw the flag before the text would see a mix.
            std::snprintf(text, sizeof text, "%d:%d", i, i);
            while (!try_send(slot, text)) std::this_thread::yield();
        }
    });
    char out[MESSAGE_RECEIVE_SIZE];
    for (int expected = 0; expected < count;) {
        if (!try_receive(slot, out)) {
            std::this_thread::yield();
            continue;
        }
        int a = -1, b = -2;
        ASSERT_EQ(std::sscanf(out, "%d:%d", &a, &b), 2) << out;
        ASSERT_EQ(a, expected);
        ASSERT_EQ(b, expected);
        ++expected;
    }
    sender.join();
}

TEST(SegmentName, GlobalFormMustFitWhole) {
    char name[SEGMENT_NAME_SIZE];
    ASSERT_EQ(segment_name("slot_7", name), 0);
    EXPECT_STREQ(name, "shm_slot_7");
    char global[SEGMENT_NAME_SIZE];
    ASSERT_EQ(global_segment_name(name, global), 0);
    EXPECT_STREQ(global, "Global\\shm_slot_7");

    // "Global\\" (7) + "shm_" (4) + name + NUL within 256 bytes: at most 244 characters.
    const std::string longest(244, 'n');
    ASSERT_EQ(segment_name(longest.c_str(), name), 0);
    ASSERT_EQ(global_segment_name(name, global), 0);
    EXPECT_EQ(std::strlen(global), 255u);

    const std::string too_long(245, 'n');
    EXPECT_EQ(segment_name(too_long.c_str(), name), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(segment_name(nullptr, name), -1);
}

}  // namespace
