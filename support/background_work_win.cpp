// Win32 code only: background mode is the system's own, for the calling thread only. It lowers
// the thread's CPU priority and its disk and memory priority, which a plain thread priority
// would leave as they are.
#include <windows.h>

#include "support/background_work.h"

bool system_background_mode(bool enter) {
    return SetThreadPriority(GetCurrentThread(), enter ? THREAD_MODE_BACKGROUND_BEGIN
                                                       : THREAD_MODE_BACKGROUND_END) != 0;
}
