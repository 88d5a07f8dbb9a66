// Whether the client's process, known by its id, is still the client. The rule on creation
// times is portable, so it is tested on any host; the Win32 half (client_watch_win.cpp) asks
// the system.
#pragma once

#include <cstdint>

// Creation times in the system's 100 ns units; 0 when unknown. A process created after this
// one holds a reused id: the client that started us is gone, whatever now answers to its id.
// Equal times are not taken as reuse (the clock ticks coarsely), and an unknown time proves
// nothing.
bool client_id_reused(uint64_t client_created, uint64_t own_created);

// What the system tells of the client's process.
enum class CLIENT_PROCESS {
    ALIVE,
    GONE,
    // It exists but we may not open it: the client runs under another account and grants
    // ours no rights. Only its heartbeats can tell when it has gone.
    CLOSED_TO_US,
};

// Win32: opens the client's process with the least it needs (query and wait) and judges it.
CLIENT_PROCESS client_process_state(uint32_t pid);

// Test seam: how client_process_state opens the process (OpenProcess's arguments and result),
// so a unit test can answer as a client under another account does. Never changed outside tests.
using client_open_process_fn = void* (*)(unsigned long access, int inherit, unsigned long pid);
extern client_open_process_fn client_watch_open_process;
