// Creating, finding and closing the named segment the way the client and the application do.
#include <windows.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "runtime/segment.h"

namespace {

// The process id keeps parallel test processes apart, the tick count keeps runs apart, and the
// label keeps the tests of one process apart even within the same tick. For example "bare" in
// process 1234 at tick 5000 gives shm_runtime_test_bare_1234_5000.
std::string unique_name(const char* what) {
    char name[128];
    std::snprintf(name, sizeof name, "shm_runtime_test_%s_%lu_%lu", what,
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetTickCount()));
    return name;
}

TEST(SegmentMapping, BareNameIsFoundAndBothViewsShareTheBytes) {
    const std::string name = unique_name("bare");
    void* creator_view = nullptr;
    MAPPING_HANDLE created = create_segment(name.c_str(), SHARED_SEGMENT_SIZE, &creator_view, false);
    ASSERT_NE(created, nullptr) << GetLastError();
    ASSERT_NE(creator_view, nullptr);

    void* app_view = nullptr;
    MAPPING_HANDLE attached = attach_segment(name.c_str(), &app_view);
    ASSERT_NE(attached, nullptr);
    ASSERT_NE(app_view, nullptr);

    // Each pointer goes through its own view, so a message sent through one and received through
    // the other shows that both views reach the same memory.
    auto* client = static_cast<SEGMENT_CHANNELS*>(creator_view);
    auto* app = static_cast<SEGMENT_CHANNELS*>(app_view);
    ASSERT_TRUE(try_send(client->control_in, "<quit/>"));
    char text[MESSAGE_RECEIVE_SIZE];
    ASSERT_TRUE(try_receive(app->control_in, text));
    EXPECT_STREQ(text, "<quit/>");
    // The receive went through the other view, so this shows that emptying the slot crosses over
    // as well.
    EXPECT_FALSE(slot_is_full(client->control_in));

    // Attaching without wanting the address still gives the handle.
    MAPPING_HANDLE handle_only = attach_segment(name.c_str(), nullptr);
    EXPECT_NE(handle_only, nullptr);
    EXPECT_EQ(detach_segment(handle_only, nullptr), 0);

    // Windows keeps a named mapping alive while a handle to it is open, so all three handles,
    // handle_only included, must be closed before the last lookup can fail.
    EXPECT_EQ(detach_segment(attached, app_view), 0);
    EXPECT_EQ(detach_segment(created, creator_view), 0);
    // Once every handle is closed the segment is gone.
    EXPECT_EQ(attach_segment(name.c_str(), nullptr), nullptr);
}

TEST(SegmentMapping, GlobalCreationIsFoundUnderTheSameName) {
    const std::string name = unique_name("global");
    void* view = nullptr;
    MAPPING_HANDLE created = create_segment(name.c_str(), SHARED_SEGMENT_SIZE, &view, true);
    ASSERT_NE(created, nullptr) << GetLastError();
    void* app_view = nullptr;
    MAPPING_HANDLE attached = attach_segment(name.c_str(), &app_view);
    ASSERT_NE(attached, nullptr);
    static_cast<SEGMENT_CHANNELS*>(view)->status_out.buf[5] = 'z';
    EXPECT_EQ(static_cast<SEGMENT_CHANNELS*>(app_view)->status_out.buf[5], 'z');
    detach_segment(attached, app_view);
    detach_segment(created, view);
}

TEST(SegmentMapping, ExistingSegmentIsNotCreatedTwice) {
    const std::string name = unique_name("twice");
    void* view = nullptr;
    MAPPING_HANDLE first = create_segment(name.c_str(), SHARED_SEGMENT_SIZE, &view, false);
    ASSERT_NE(first, nullptr);
    void* second_view = nullptr;
    // CreateFileMapping by itself returns a handle to the existing mapping along with this error,
    // whereas create_segment must return null. Keep the GetLastError check next, since another
    // call in between could change the value.
    EXPECT_EQ(create_segment(name.c_str(), SHARED_SEGMENT_SIZE, &second_view, false), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(second_view, nullptr);
    detach_segment(first, view);
}

TEST(SegmentMapping, MissingSegmentIsNotFound) {
    // The value 1 is a marker that is never dereferenced; finding it unchanged shows that a failed
    // attach leaves the caller's pointer alone.
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(attach_segment(unique_name("missing").c_str(), &view), nullptr);
    EXPECT_EQ(view, reinterpret_cast<void*>(1));
}

}  // namespace
