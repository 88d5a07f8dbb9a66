// Background mode for the wrapper's heavy work. Portable interface; the system's call is in
// background_work_win.cpp (THREAD_MODE_BACKGROUND_BEGIN and END) and background_work_posix.cpp.
//
// While a BACKGROUND_WORK lives, the thread that made it runs at the lowest CPU and I/O priority
// the system has, so that unpacking the inputs, listing the slot and packing the outputs do not
// compete with the volunteer's own programs. Only that thread: the threads that mostly wait (the
// driver between steps, the runtime's timer) keep their priority. Scopes may nest; the outermost
// one enters and leaves the mode. A worker started by a thread in background work begins in it
// too (background_work_active tells the starter). Where the system refuses the mode, the work
// runs as it would without it.
#pragma once

class BACKGROUND_WORK {
public:
    BACKGROUND_WORK();
    ~BACKGROUND_WORK();
    BACKGROUND_WORK(const BACKGROUND_WORK&) = delete;
    BACKGROUND_WORK& operator=(const BACKGROUND_WORK&) = delete;
};

// Whether the calling thread is inside a BACKGROUND_WORK.
bool background_work_active();

// Per platform: puts the calling thread into background mode (enter) or back out of it; whether
// the system did.
bool system_background_mode(bool enter);

// Test seam at the lowest layer: the call that system_background_mode makes; null restores it.
// Wine refuses the mode (error 87) and reads nothing back of it, so tests record the calls.
using background_mode_fn = bool (*)(bool enter);
void set_background_mode_call(background_mode_fn call);
