// The thread list in this process: exemptions, recorded exceptions, the refresh methods and
// the crash monitor's own thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "diagnostics/state.h"

namespace {

// The list is shared by the whole process. Opening and closing it around each test keeps entries
// and exemptions from one test out of the next.
class ThreadList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(diagnostics_init_thread_list(), 0); }
    void TearDown() override { diagnostics_close_thread_list(); }
};

// Gives null when the list holds no entry for the id, so callers assert on the result before they
// read through it.
const THREAD_ENTRY* entry_for(DWORD id) {
    for (const auto& t : diagnostics_state().threads)
        if (t.id == id) return &t;
    return nullptr;
}

// A helper thread that stays alive until told to stop.
struct PARKED_THREAD {
    // Set by the helper and polled by the constructor, hence atomic. Zero means the thread has not
    // reported yet.
    std::atomic<DWORD> id{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit PARKED_THREAD(bool exempt) {
        thread = std::thread([this, exempt] {
            // The exemption comes before the id is published. The constructor waits for the id, so
            // once it returns the exemption is in force and can be tested without a race.
            if (exempt) diagnostics_exempt_current_thread();
            id = GetCurrentThreadId();
            while (!stop) Sleep(5);
        });
        while (id == 0) Sleep(1);
    }
    ~PARKED_THREAD() {
        // The helper sees the request after at most one short sleep. The join has to follow,
        // because destroying a joinable std::thread ends the program.
        stop = true;
        thread.join();
    }
};

}  // namespace

TEST_F(ThreadList, OnlyExemptThreadsAreKeptFromSuspension) {
    PARKED_THREAD exempt(true);
    PARKED_THREAD plain(false);
    EXPECT_FALSE(diagnostics_thread_suspendable(exempt.id));
    EXPECT_TRUE(diagnostics_thread_suspendable(plain.id));
    // Suspension is the default: a thread nobody exempted may be suspended, even an id made up for
    // the test.
    EXPECT_TRUE(diagnostics_thread_suspendable(GetCurrentThreadId()));
    EXPECT_TRUE(diagnostics_thread_suspendable(0xFFFFFFF0u));

    // Exempting twice keeps one entry.
    diagnostics_exempt_current_thread();
    diagnostics_exempt_current_thread();
    int entries = 0;
    // The comparison adds 0 or 1, so the sum is the number of entries with this id.
    for (const auto& t : diagnostics_state().threads) entries += t.id == GetCurrentThreadId();
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(diagnostics_thread_suspendable(GetCurrentThreadId()));
}

TEST_F(ThreadList, RecordedExceptionStaysWithTheCallingThread) {
    // Left zeroed because the test compares only its address.
    EXCEPTION_POINTERS pointers{};
    diagnostics_record_exception(&pointers);
    const THREAD_ENTRY* entry = entry_for(GetCurrentThreadId());
    // The thread did not register itself beforehand, so recording an exception has to supply the
    // entry, and it does so without exempting the thread.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->pointers, &pointers);
    EXPECT_FALSE(entry->exempt);
    EXPECT_TRUE(entry->handle);
}

TEST_F(ThreadList, EveryRefreshMethodFindsThisProcessThreads) {
    // The system's process list goes first: under Wine it lags behind threads that came and
    // went earlier in the process.
    for (THREAD_REFRESH_METHOD method : {THREAD_REFRESH_PROCESS_INFO, THREAD_REFRESH_SNAPSHOT}) {
        // Starts each method with a newly opened list, so that one method cannot pass on entries
        // found by the other.
        diagnostics_close_thread_list();
        ASSERT_EQ(diagnostics_init_thread_list(), 0);
        // Zeroed so that the counters checked below come from this refresh.
        diagnostics_state().statistics = PROCESS_STATISTICS{};
        // Started before the refresh and alive until the end of the iteration, so the method has a
        // second thread to find besides the caller.
        PARKED_THREAD other(false);
        ASSERT_EQ(diagnostics_refresh_thread_list(method), 0) << method;
        const THREAD_ENTRY* self = entry_for(GetCurrentThreadId());
        const THREAD_ENTRY* helper = entry_for(other.id);
        ASSERT_NE(self, nullptr) << method;
        ASSERT_NE(helper, nullptr) << method;
        EXPECT_TRUE(self->handle);
        // A second refresh adds no duplicates.
        size_t count = diagnostics_state().threads.size();
        // A refresh must match threads it already knows by id and update them in place.
        diagnostics_refresh_thread_list(method);
        EXPECT_EQ(diagnostics_state().threads.size(), count) << method;
        if (method == THREAD_REFRESH_PROCESS_INFO) {
            // Read from the right place of the system's record, the counters are plausible.
            const PROCESS_STATISTICS& s = diagnostics_state().statistics;
            EXPECT_GT(s.virtual_size, 0u);
            EXPECT_GT(s.working_set_size, 0u);
            // A peak cannot be lower than the current value; a reversed pair would point to fields
            // read at the wrong offsets.
            EXPECT_GE(s.peak_working_set_size, s.working_set_size);
            EXPECT_LE(self->state, 7);
        }
    }
}

// Within the NT family the minor version matters: 6.0 still uses the process information method,
// while 6.1 and later take a snapshot. Version 4 has a method of its own, and a platform without
// thread listing gets none.
TEST(ThreadRefreshMethod, ChosenBySystemVersion) {
    struct {
        DWORD platform, major, minor;
        THREAD_REFRESH_METHOD method;
    } cases[] = {
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, THREAD_REFRESH_SNAPSHOT},
        {VER_PLATFORM_WIN32_NT, 4, 0, THREAD_REFRESH_PROCESS_INFO_NT4},
        {VER_PLATFORM_WIN32_NT, 5, 1, THREAD_REFRESH_PROCESS_INFO},
        {VER_PLATFORM_WIN32_NT, 6, 0, THREAD_REFRESH_PROCESS_INFO},
        {VER_PLATFORM_WIN32_NT, 6, 1, THREAD_REFRESH_SNAPSHOT},
        {VER_PLATFORM_WIN32_NT, 10, 0, THREAD_REFRESH_SNAPSHOT},
        {VER_PLATFORM_WIN32s, 3, 1, THREAD_REFRESH_NONE}};
    for (const auto& c : cases)
        EXPECT_EQ(thread_refresh_method_for(c.platform, c.major, c.minor), c.method)
            << c.platform << " " << c.major << "." << c.minor;
}

TEST(CrashMonitor, ItsThreadIsExemptAndStopsOnRequest) {
    // The list has to exist before the monitor starts, since the monitor's thread is entered there
    // as exempt.
    ASSERT_EQ(diagnostics_init_thread_list(), 0);
    ASSERT_EQ(diagnostics_init_unhandled_exception_monitor(), 0);
    DIAGNOSTICS& d = diagnostics_state();
    ASSERT_TRUE(d.monitor_thread);
    DWORD id = GetThreadId(d.monitor_thread.get());
    // Checked right after the start returns, so the exemption must already be in place by then.
    EXPECT_FALSE(diagnostics_thread_suspendable(id));
    // Closing the monitor gives up its own handle. The duplicate stays valid and lets the test
    // wait for the thread's real end.
    HANDLE thread;
    DuplicateHandle(GetCurrentProcess(), d.monitor_thread.get(), GetCurrentProcess(), &thread, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    EXPECT_EQ(diagnostics_close_unhandled_exception_monitor(), 0);
    // The time limit turns a thread that ignores the request into a failure instead of a hang.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_FALSE(d.monitor_thread);
    diagnostics_close_thread_list();
}
