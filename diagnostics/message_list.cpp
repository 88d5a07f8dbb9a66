/*
 * Bounds the message history and decodes the debug buffer into a view that points into it, so the
 * text must be used before the buffer is overwritten.
 */
#include "diagnostics/message_list.h"

#include <cstdint>
#include <cstring>

void DEBUG_MESSAGE_LIST::add(double received, const char* text, size_t length) {
    messages.push_back(DEBUG_MESSAGE{received, std::string(text, length)});
    while (messages.size() > DEBUG_MESSAGE_LIMIT) messages.pop_front();
}

DEBUG_BUFFER_VIEW read_debug_buffer(const void* buffer, size_t size) {
    DEBUG_BUFFER_VIEW view;
    if (!buffer || size < sizeof(uint32_t)) return view;
    uint32_t pid;
    std::memcpy(&pid, buffer, sizeof pid);
    view.pid = pid;
    view.text = static_cast<const char*>(buffer) + sizeof pid;
    const void* nul = std::memchr(view.text, 0, size - sizeof pid);
    // Without a terminator, a 4096-byte buffer gives a length of 4092.
    view.length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - view.text)
                      : size - sizeof pid;
    return view;
}
