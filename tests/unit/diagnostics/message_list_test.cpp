/*
 * Checks that the message list drops its oldest entry once full, and that a debug buffer, a 4-byte
 * process id followed by text, is never read past its end.
 */
#include "diagnostics/message_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

TEST(DebugMessageList, TheFiftyFirstMessageDropsTheFirst) {
    DEBUG_MESSAGE_LIST list;
    for (int i = 1; i <= 51; ++i) {
        std::string text = "message " + std::to_string(i) + "\n";
        list.add(i, text.c_str(), text.size());
    }
    ASSERT_EQ(list.messages.size(), DEBUG_MESSAGE_LIMIT);
    EXPECT_EQ(list.messages.front().text, "message 2\n");
    EXPECT_EQ(list.messages.front().received, 2);
    EXPECT_EQ(list.messages.back().text, "message 51\n");
}

TEST(DebugMessageList, BufferTextIsBoundedByTheBuffer) {
    unsigned char buffer[64];
    uint32_t pid = 4242;
    std::memcpy(buffer, &pid, sizeof pid);
    // Ten bytes are "hello", a zero and "junk"; the text must stop at the zero.
    std::memcpy(buffer + 4, "hello\0junk", 10);
    DEBUG_BUFFER_VIEW view = read_debug_buffer(buffer, sizeof buffer);
    EXPECT_EQ(view.pid, 4242u);
    EXPECT_EQ(std::string(view.text, view.length), "hello");

    // A writer that filled the buffer without a terminator.
    std::memset(buffer + 4, 'x', sizeof buffer - 4);
    view = read_debug_buffer(buffer, sizeof buffer);
    // With no terminator the length is what follows the id: 64 - 4 = 60.
    EXPECT_EQ(view.length, sizeof buffer - 4);

    // Three bytes cannot hold the id, so there is no text.
    EXPECT_EQ(read_debug_buffer(buffer, 3).text, nullptr);
}
