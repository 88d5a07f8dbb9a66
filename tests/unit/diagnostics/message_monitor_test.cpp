// The debug-message monitor in this process, driven from the other side of the debug-output
// convention: this process's own messages are kept, another process's are left in the buffer
// for their own reader and, when nobody takes them, the buffer is freed again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diagnostics/diagnostics.h"
#include "diagnostics/state.h"

namespace {

const char* const SETTINGS_KEY = "SOFTWARE\\Quorvane\\VORNA Diagnostics";

void set_capture_messages(bool on) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD one = 1;
    if (on)
        RegSetValueExA(key, "CaptureMessages", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                       sizeof one);
    else
        RegDeleteValueA(key, "CaptureMessages");
    RegCloseKey(key);
}

bool holds_message(const char* text) {
    DIAGNOSTICS& d = diagnostics_state();
    WaitForSingleObject(d.message_sync.get(), INFINITE);
    bool found = false;
    for (const DEBUG_MESSAGE& m : d.messages.messages) found = found || m.text == text;
    ReleaseMutex(d.message_sync.get());
    return found;
}

class MessageMonitor : public ::testing::Test {
protected:
    HANDLE buffer_ready = nullptr, data_ready = nullptr, map = nullptr;
    char* buffer = nullptr;

    void SetUp() override {
        set_capture_messages(true);
        ASSERT_EQ(diagnostics_init_thread_list(), 0);
        ASSERT_EQ(diagnostics_init_message_monitor(), 0);
        ASSERT_TRUE(diagnostics_state().message_thread);
        buffer_ready = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "DBWIN_BUFFER_READY");
        data_ready = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, "DBWIN_DATA_READY");
        map = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, "DBWIN_BUFFER");
        ASSERT_TRUE(buffer_ready && data_ready && map);
        buffer = static_cast<char*>(MapViewOfFile(map, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 4096));
        ASSERT_NE(buffer, nullptr);
    }

    void TearDown() override {
        if (buffer) UnmapViewOfFile(buffer);
        for (HANDLE h : {buffer_ready, data_ready, map})
            if (h) CloseHandle(h);
        diagnostics_close_message_monitor();
        diagnostics_close_thread_list();
        set_capture_messages(false);
    }

    // Writes a message as another writer would once it holds the free buffer.
    void write_message(DWORD pid, const char* text) {
        std::memcpy(buffer, &pid, sizeof pid);
        std::strcpy(buffer + sizeof pid, text);
        SetEvent(data_ready);
    }
};

const DWORD OTHER_PROCESS = 0xFFFFFFF0u;  // no process has this id

}  // namespace

bool inheritable(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

TEST_F(MessageMonitor, TheSharedObjectsAreNotHandedToChildren) {
    // Other processes open them by name; a child holding them would keep them busy.
    DIAGNOSTICS& d = diagnostics_state();
    for (HANDLE h : {d.message_ack.get(), d.message_ready.get(), d.message_map.get()}) {
        ASSERT_NE(h, nullptr);
        EXPECT_FALSE(inheritable(h));
    }
}

TEST_F(MessageMonitor, ForeignMessagesArePassedOnOwnMessagesKept) {
    ASSERT_EQ(WaitForSingleObject(buffer_ready, 10000), WAIT_OBJECT_0);
    Sleep(50);  // let the monitor reach its wait
    write_message(OTHER_PROCESS, "foreign message");
    // Acting as the other process's reader: the data signal reaches it, with the message
    // untouched in the buffer.
    ASSERT_EQ(WaitForSingleObject(data_ready, 10000), WAIT_OBJECT_0);
    DWORD pid = 0;
    std::memcpy(&pid, buffer, sizeof pid);
    EXPECT_EQ(pid, OTHER_PROCESS);
    EXPECT_STREQ(buffer + sizeof pid, "foreign message");
    SetEvent(buffer_ready);  // that reader is done with it

    OutputDebugStringA("own message\n");
    bool kept = false;
    for (int i = 0; i < 100 && !kept; ++i) {
        kept = holds_message("own message\n");
        if (!kept) Sleep(50);
    }
    EXPECT_TRUE(kept);
    EXPECT_FALSE(holds_message("foreign message"));
}

TEST_F(MessageMonitor, AnUnreadForeignMessageFreesTheBufferAfterAFewRounds) {
    ASSERT_EQ(WaitForSingleObject(buffer_ready, 10000), WAIT_OBJECT_0);
    Sleep(50);
    write_message(OTHER_PROCESS, "nobody reads this");
    // Nobody else waits for data: after its repeats the monitor gives the buffer back, so
    // writers are not held up.
    EXPECT_EQ(WaitForSingleObject(buffer_ready, 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(holds_message("nobody reads this"));
    EXPECT_TRUE(diagnostics_state().messages.messages.empty());
}
