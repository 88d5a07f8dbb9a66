// Name tables of the crash report: thread states, wait reasons, priorities, exception reasons,
// symbol types, and the C signal an exception code is handed to. Portable: the codes are plain
// numbers here so the tables can be checked on any host.
#pragma once

#include <cstddef>
#include <cstdint>

const char* thread_state_name(int state);
const char* wait_reason_name(int reason);
const char* priority_name(int priority);

// The "Status:" text of a thread block: the wait reason for a waiting thread (state 5), the
// base priority otherwise, and in both cases the current priority.
void thread_status_text(int state, int wait_reason, int base_priority, int priority,
                        char* buffer, size_t size);

// The reason text of an exception code. Access violations have their own line, the four
// library-loading codes print the system's message and the two delay-load codes their own
// lines; for those the table text is still returned ("Access Violation", "Unknown exception").
const char* exception_reason_text(uint32_t code);

// Exception codes whose reason line is the operating system's own message for the code.
bool exception_uses_system_text(uint32_t code);

// "-nosymbols-", "COFF", ... or "symtype=<n>" written into buffer.
const char* symbol_type_name(long type, char* buffer, size_t size);

// Which C signal handler gets a chance at an exception before the report.
enum EXCEPTION_SIGNAL {
    EXCEPTION_SIGNAL_NONE,
    EXCEPTION_SIGNAL_SEGV,
    EXCEPTION_SIGNAL_ILL,
    EXCEPTION_SIGNAL_FPE,        // integer divide and overflow
    EXCEPTION_SIGNAL_FPE_RESET,  // floating-point faults: the unit is reset around the handler
    EXCEPTION_SIGNAL_INT,
};
EXCEPTION_SIGNAL exception_signal(uint32_t code);
