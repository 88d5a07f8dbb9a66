// Win32 only: the client's process as the system shows it.
#include <windows.h>

#include "runtime/client_watch.h"
#include "support/proc_time.h"
#include "support/win_handle.h"

namespace {

void* open_process(unsigned long access, int inherit, unsigned long pid) {
    return OpenProcess(access, inherit, pid);
}

}  // namespace

client_open_process_fn client_watch_open_process = open_process;

// A process object outlives its process while anyone holds a handle to it, so opening it is not
// enough: it must also not be signalled. And an id is given again once its process is gone, so
// a process younger than we are is not our client. Limited query rights are all a client under
// another account may grant, and all the creation time needs.
CLIENT_PROCESS client_process_state(uint32_t pid) {
    WIN_HANDLE h(static_cast<HANDLE>(
        client_watch_open_process(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid)));
    if (!h) {
        return GetLastError() == ERROR_ACCESS_DENIED ? CLIENT_PROCESS::CLOSED_TO_US
                                                     : CLIENT_PROCESS::GONE;
    }
    if (WaitForSingleObject(h.get(), 0) != WAIT_TIMEOUT) return CLIENT_PROCESS::GONE;
    return client_id_reused(process_creation_time(h.get()),
                            process_creation_time(GetCurrentProcess()))
               ? CLIENT_PROCESS::GONE
               : CLIENT_PROCESS::ALIVE;
}
