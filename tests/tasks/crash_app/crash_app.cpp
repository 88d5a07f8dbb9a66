// A job application that crashes on purpose, so the crash report can be checked end to end.
//
//   crash_app <kind> [--messages N]
//
// It starts the runtime with the wrapper's options in its current directory (which turns on
// the diagnostics and "stderr.txt"), optionally sends N debug-output messages
// "debug message <i>", then crashes as <kind> says:
//   null-read, null-write, divide-by-zero, stack-overflow, deep-null-read, invalid-parameter,
//   breakpoint-aborted, second-thread, two-threads, segv-handler (a null read while a
//   segmentation-fault signal handler is installed; the handler says so on standard error),
//   after-shutdown (a null read once the diagnostics have been shut down).
// Exit status 2 for bad usage, 4 when it failed to crash; every other way out is the crash
// report's.
#include <windows.h>

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "runtime/runtime.h"

// The crash functions have external linkage: a PDB names a function with its namespace
// (`anonymous namespace'::...), DWARF without, and the report should read the same from both.

// Read from memory, so the compiler cannot prove the accesses below touch address 0 and
// replace them with something else.
int* volatile null_pointer = nullptr;

// Every crash lives in its own function that is never inlined, so the call stack names it.
__attribute__((noinline)) int crash_null_read() { return *static_cast<volatile int*>(null_pointer); }

__attribute__((noinline)) void crash_null_write() { *static_cast<volatile int*>(null_pointer) = 1; }

__attribute__((noinline)) int crash_divide_by_zero(volatile int divisor) { return 100 / divisor; }

// Each call hands its frame to the next, which writes into it: the frames must all stay alive,
// so no optimiser can turn the recursion into a loop. The limit only keeps the compiler from
// calling the recursion endless; no stack reaches it.
__attribute__((noinline)) int crash_stack_overflow(int depth, volatile char* caller_frame) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (caller_frame) caller_frame[1] = frame[0];
    if (depth > 1 << 30) return frame[0];
    return crash_stack_overflow(depth + 1, frame) + frame[1];
}

// A null read at the bottom of a recursion ten thousand calls deep, in frames far smaller than
// a page: a call stack too long to print whole, on a stack that has not overflowed.
__attribute__((noinline)) int crash_deep_in_recursion(int depth, volatile int* caller_local) {
    volatile int local = depth;
    if (caller_local) *caller_local = local;
    if (depth >= 10000) return crash_null_read();
    return crash_deep_in_recursion(depth + 1, &local) + local;
}

__attribute__((noinline)) void crash_invalid_parameter() {
    // The C library reaches the handler only in its checking builds; call it as it would.
    _invalid_parameter_handler handler = _get_invalid_parameter_handler();
    if (handler) handler(L"buffer != nullptr", L"crash_invalid_parameter", L"crash_app.cpp", 42, 0);
}

__attribute__((noinline)) void crash_breakpoint_aborted() {
    diagnostics_mark_aborted();
    DebugBreak();
    // Keeps the call above from becoming a jump, which would drop this frame from the stack.
    null_pointer = nullptr;
}

__attribute__((noinline)) void crash_on_second_thread() {
    std::thread worker([] { crash_null_read(); });
    worker.join();
}

__attribute__((noinline)) void crash_on_two_threads() {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto body = [go] {
        WaitForSingleObject(go, INFINITE);
        crash_null_write();
    };
    std::thread first(body), second(body);
    Sleep(100);
    SetEvent(go);
    first.join();
    second.join();
}

// The C library's own heap lock (its lock table's heap entry) and the heap behind malloc: what a
// thread holds when heap corruption makes it fault inside the allocator.
extern "C" void __cdecl _lock(int);

namespace {

const int CRT_HEAP_LOCK = 4;

void hold_heap() {
    _lock(CRT_HEAP_LOCK);
    HeapLock(reinterpret_cast<HANDLE>(_get_heap_handle()));
}

DWORD WINAPI allocate_forever(void*) {
    for (;;) {
        void* volatile block = std::malloc(64);
        std::free(block);
    }
}

void start_allocator() {
    CloseHandle(CreateThread(nullptr, 0, allocate_forever, nullptr, 0, nullptr));
    Sleep(50);
}

const char* volatile bad_text = reinterpret_cast<const char*>(16);

}  // namespace

__attribute__((noinline)) int crash_holding_heap_lock() {
    start_allocator();
    hold_heap();
    int value = crash_null_read();
    // Keeps the call above from becoming a jump, which would drop this frame from the stack.
    null_pointer = nullptr;
    return value;
}

__attribute__((noinline)) void crash_in_stream_call() {
    // The stream's lock is held for the whole call; taking it first makes that certain whatever
    // the library's formatting does.
    _lock_file(stderr);
    std::fprintf(stderr, "crash_app: %s\n", bad_text);
    _unlock_file(stderr);
}

__attribute__((noinline)) void crash_on_two_threads_heap_locked() {
    start_allocator();
    HANDLE other_running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The other thread runs its own code before the heap is taken: a starting thread frees
    // its start-up record.
    std::thread other([other_running, go] {
        SetEvent(other_running);
        WaitForSingleObject(go, INFINITE);
        crash_null_write();
    });
    WaitForSingleObject(other_running, INFINITE);
    std::thread holder([held, go] {
        hold_heap();
        SetEvent(held);
        WaitForSingleObject(go, INFINITE);
        crash_null_read();
    });
    WaitForSingleObject(held, INFINITE);
    SetEvent(go);
    holder.join();
    other.join();
}

namespace {

void note_segmentation_fault(int) {
    std::fputs("crash_app: segmentation-fault handler called\n", stderr);
}

}  // namespace

__attribute__((noinline)) int crash_with_segv_handler() {
    std::signal(SIGSEGV, note_segmentation_fault);
    return crash_null_read();
}

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: crash_app null-read|null-write|divide-by-zero|stack-overflow|deep-null-read|"
                 "invalid-parameter|breakpoint-aborted|second-thread|two-threads|segv-handler|after-shutdown|"
                 "heap-locked|stream-locked|two-threads-heap-locked "
                 "[--messages N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string kind = argv[1];
    int messages = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) messages = std::atoi(argv[++i]);
        else return usage();
    }
    static const char* const kinds[] = {"null-read", "null-write", "divide-by-zero",
                                        "stack-overflow", "deep-null-read", "invalid-parameter",
                                        "breakpoint-aborted", "second-thread", "two-threads",
                                        "segv-handler", "after-shutdown",
                                        "heap-locked", "stream-locked",
                                        "two-threads-heap-locked"};
    bool known = false;
    for (const char* k : kinds) known = known || kind == k;
    if (!known) return usage();

    RUNTIME_OPTIONS options{};
    options.slot_owner = 1;
    options.watch_client = 1;
    options.accept_control = 1;
    runtime_init(options);

    for (int i = 1; i <= messages; ++i) {
        std::string text = "debug message " + std::to_string(i) + "\n";
        OutputDebugStringA(text.c_str());
    }
    // Each message waits for the monitor to release the buffer, so only the last may still be
    // on its way; give it time to arrive.
    if (messages > 0) Sleep(300);

    if (kind == "null-read") return crash_null_read();
    if (kind == "null-write") crash_null_write();
    if (kind == "divide-by-zero") return crash_divide_by_zero(0);
    if (kind == "stack-overflow") return crash_stack_overflow(0, nullptr);
    if (kind == "deep-null-read") return crash_deep_in_recursion(0, nullptr);
    if (kind == "invalid-parameter") crash_invalid_parameter();
    if (kind == "breakpoint-aborted") crash_breakpoint_aborted();
    if (kind == "second-thread") crash_on_second_thread();
    if (kind == "two-threads") crash_on_two_threads();
    if (kind == "segv-handler") return crash_with_segv_handler();
    if (kind == "heap-locked") return crash_holding_heap_lock();
    if (kind == "stream-locked") crash_in_stream_call();
    if (kind == "two-threads-heap-locked") crash_on_two_threads_heap_locked();
    if (kind == "after-shutdown") {
        diagnostics_shutdown();
        return crash_null_read();
    }
    std::fprintf(stderr, "crash_app: %s did not crash\n", kind.c_str());
    return 4;  // no crash code has this low byte
}
