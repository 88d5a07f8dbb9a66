/*
 * Turns the numeric codes of a crash report into text and sorts exception codes by C signal. The
 * lookups keep no state, and a value outside a table gets a fallback result instead of an error.
 * Only thread_status_text and symbol_type_name write to the caller's buffer, the former by
 * combining two of the other lookups.
 */
#include "diagnostics/names.h"

#include "diagnostics/report_format.h"

const char* thread_state_name(int state) {
    static const char* const names[] = {"Initialized", "Ready", "Running", "Standby",
                                        "Terminated", "Waiting", "Transition"};
    // The bound is the last index of the table, so a new name needs both changed.
    if (state < 0 || state > 6) return "Unknown";
    return names[state];
}

const char* wait_reason_name(int reason) {
    // 7..13 repeat 0..6: the system distinguishes kernel-mode from user-mode waits by offset.
    static const char* const names[] = {
        "Executive", "FreePage", "PageIn", "PoolAllocation", "ExecutionDelay",
        "Suspended", "UserRequest", "Executive", "FreePage", "PageIn",
        "PoolAllocation", "ExecutionDelay", "Suspended", "UserRequest", "EventPairHigh",
        "EventPairLow", "LPCReceive", "LPCReply", "VirtualMemory", "PageOut"};
    // Checked before indexing, since the table has exactly 20 entries; 4 and 11 both give
    // "ExecutionDelay", and 14 is the first reason past the repeated block.
    if (reason < 0 || reason > 19) return "Unknown";
    return names[reason];
}

const char* priority_name(int priority) {
    // The values are sparse and relative to normal, hence a switch and not an array; 3, for
    // instance, gives "Unknown".
    switch (priority) {
    case -15: return "Idle";
    case -2: return "Lowest";
    case -1: return "Below Normal";
    case 0: return "Normal";
    case 1: return "Above Normal";
    case 2: return "Highest";
    case 15: return "Time Critical";
    default: return "Unknown";
    }
}

void thread_status_text(int state, int wait_reason, int base_priority, int priority,
                        char* buffer, size_t size) {
    // With no room even for a terminator, the buffer is left untouched.
    if (size == 0) return;
    // State 5 is "Waiting" in thread_state_name, and only there is wait_reason used. State 5 with
    // reason 4 and priority 0 gives "Wait Reason: ExecutionDelay, Priority: Normal".
    if (state == 5)
        report_format(buffer, size, "Wait Reason: %s, Priority: %s", wait_reason_name(wait_reason),
                      priority_name(priority));
    else
        report_format(buffer, size, "Base Priority: %s, Priority: %s", priority_name(base_priority),
                      priority_name(priority));
}

const char* exception_reason_text(uint32_t code) {
    switch (code) {
    case 0x80000001u: return "Guard Page Violation";
    case 0x80000002u: return "Data Type Misalignment";
    case 0x80000003u: return "Breakpoint Encountered";
    case 0x80000004u: return "Single Instruction Executed";
    case 0xC0000005u: return "Access Violation";
    case 0xC0000006u: return "In Page Error";
    case 0xC0000008u: return "Invalid Handle";
    case 0xC000001Du: return "Illegal Instruction";
    case 0xC0000025u: return "Noncontinuable Exception";
    case 0xC0000026u: return "Invalid Disposition";
    case 0xC000008Cu: return "Array Bounds Exceeded";
    case 0xC000008Du: return "Float Denormal Operand";
    case 0xC000008Eu: return "Divide by Zero";
    case 0xC000008Fu: return "Float Inexact Result";
    case 0xC0000090u: return "Float Invalid Operation";
    case 0xC0000091u: return "Float Overflow";
    case 0xC0000092u: return "Float Stack Check";
    case 0xC0000093u: return "Float Underflow";
    case 0xC0000094u: return "Integer Divide by Zero";
    case 0xC0000095u: return "Integer Overflow";
    case 0xC0000096u: return "Privileged Instruction";
    case 0xC00000FDu: return "Stack Overflow";
    case 0xC000013Au: return "Ctrl+C Exit";
    case 0xE06D7363u: return "Out Of Memory (C++ Exception)";
    default: return "Unknown exception";
    }
}

// exception_reason_text has no case for these codes and answers "Unknown exception", so a caller
// has to ask here to learn that the system's text is wanted.
bool exception_uses_system_text(uint32_t code) {
    // DLL not found, entry point not found, DLL initialisation failed, and its variant.
    return code == 0xC0000135u || code == 0xC0000139u || code == 0xC0000142u ||
           code == 0xC0000143u;
}

// A known type returns a static string and leaves the buffer alone. Any other returns the buffer
// itself, so the result lives only as long as that does: type 9 gives "symtype=9".
const char* symbol_type_name(long type, char* buffer, size_t size) {
    static const char* const names[] = {"-nosymbols-", "COFF", "CV", "PDB",
                                        "-exported-", "-deferred-", "SYM"};
    if (type >= 0 && type <= 6) return names[type];
    if (size == 0) return "";
    report_format(buffer, size, "symtype=%ld", type);
    return buffer;
}

// Having a reason text does not imply a signal: breakpoint 0x80000003 is named above but gives
// EXCEPTION_SIGNAL_NONE here.
EXCEPTION_SIGNAL exception_signal(uint32_t code) {
    switch (code) {
    case 0x80000002u:
    case 0xC0000005u:
    case 0xC0000006u:
    case 0xC000008Cu:
    // Stack overflow, misalignment and array bounds share the signal of the memory access faults.
    case 0xC00000FDu: return EXCEPTION_SIGNAL_SEGV;
    case 0xC000001Du:
    case 0xC0000096u: return EXCEPTION_SIGNAL_ILL;
    case 0xC000008Du:
    case 0xC000008Eu:
    case 0xC000008Fu:
    case 0xC0000090u:
    case 0xC0000091u:
    // Floating-point codes stay apart from the integer ones: a float divide by zero, 0xC000008E,
    // lands here, while the integer one, 0xC0000094, gives plain EXCEPTION_SIGNAL_FPE and needs no
    // reset of the unit.
    case 0xC0000093u: return EXCEPTION_SIGNAL_FPE_RESET;
    case 0xC0000094u:
    case 0xC0000095u: return EXCEPTION_SIGNAL_FPE;
    case 0xC000013Au: return EXCEPTION_SIGNAL_INT;
    default: return EXCEPTION_SIGNAL_NONE;
    }
}
