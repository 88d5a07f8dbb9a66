/*
 * Checks the lookup functions that turn numeric thread states, wait reasons, priorities, exception
 * codes and symbol types into report text, and exception codes into signals. Most checks walk a
 * local table of inputs and expected results, so a new code usually needs just a new row. The
 * tables mix named values with unmapped ones, because a lookup must answer an unmapped value with
 * its fallback. The tests share no state and can run in whatever order the framework picks.
 */
#include "diagnostics/names.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameTables, ThreadStatesWaitReasonsAndPriorities) {
    EXPECT_STREQ(thread_state_name(0), "Initialized");
    EXPECT_STREQ(thread_state_name(5), "Waiting");
    EXPECT_STREQ(thread_state_name(6), "Transition");
    // The fallback covers both sides of the named range: 7 lies above it and -1 below.
    EXPECT_STREQ(thread_state_name(7), "Unknown");
    EXPECT_STREQ(thread_state_name(-1), "Unknown");

    // The mapping is not one to one: 0 and 7 share a text, as do 5 and 12. 20 and -1 lie just
    // outside the named reasons.
    struct {
        int reason;
        const char* name;
    } reasons[] = {
        {0, "Executive"},
        {7, "Executive"},
        {5, "Suspended"},
        {12, "Suspended"},
        {13, "UserRequest"},
        {14, "EventPairHigh"},
        {16, "LPCReceive"},
        {19, "PageOut"},
        {20, "Unknown"},
        {-1, "Unknown"}};
    for (const auto& r : reasons) EXPECT_STREQ(wait_reason_name(r.reason), r.name) << r.reason;

    // Named priorities are sparse: -2 to 2 and the extremes -15 and 15. A value in the gap, such
    // as 3 or 8, is not rounded to a neighbour.
    struct {
        int priority;
        const char* name;
    } priorities[] = {
        {-15, "Idle"},
        {-2, "Lowest"},
        {-1, "Below Normal"},
        {0, "Normal"},
        {1, "Above Normal"},
        {2, "Highest"},
        {15, "Time Critical"},
        {3, "Unknown"},
        {8, "Unknown"}};
    for (const auto& p : priorities) EXPECT_STREQ(priority_name(p.priority), p.name) << p.priority;
}

TEST(NameTables, ThreadStatusText) {
    // The current priority ends the text for waiting and other threads alike.
    struct {
        // State 5 puts the wait reason in the first half, and the base priority then does not
        // appear; in the other states it is the reverse. So {2, 6, -1, 2} gives base -1, Below
        // Normal, then current 2, Highest.
        int state, reason, base, priority;
        const char* text;
    } cases[] = {
        {5, 6, 0, 1, "Wait Reason: UserRequest, Priority: Above Normal"},
        {5, 20, 0, -15, "Wait Reason: Unknown, Priority: Idle"},
        {2, 6, -1, 2, "Base Priority: Below Normal, Priority: Highest"},
        {0, 0, 0, 0, "Base Priority: Normal, Priority: Normal"},
    };
    for (const auto& c : cases) {
        char text[128];
        thread_status_text(c.state, c.reason, c.base, c.priority, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.state;
    }
}

TEST(NameTables, ExceptionReasons) {
    // The integer division error and the floating-point one have separate codes and must keep
    // separate texts.
    struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x80000003u, "Breakpoint Encountered"},
        {0xC0000005u, "Access Violation"},
        {0xC0000094u, "Integer Divide by Zero"},
        {0xC000008Eu, "Divide by Zero"},
        {0xC00000FDu, "Stack Overflow"},
        {0xC000013Au, "Ctrl+C Exit"},
        {0xE06D7363u, "Out Of Memory (C++ Exception)"},
        {0xC0000135u, "Unknown exception"},
        {0x12345678u, "Unknown exception"}};
    for (const auto& c : cases) EXPECT_STREQ(exception_reason_text(c.code), c.text) << c.code;

    // 0xC0000135 gets only the unknown text from the table above, and this predicate is what tells
    // a caller to use the system's text for it instead.
    for (uint32_t code : {0xC0000135u, 0xC0000139u, 0xC0000142u, 0xC0000143u})
        EXPECT_TRUE(exception_uses_system_text(code)) << code;
    EXPECT_FALSE(exception_uses_system_text(0xC0000005u));
}

TEST(NameTables, SymbolTypes) {
    // Types without a fixed name are formatted with their number, sign included, which is why the
    // function takes a buffer.
    char buffer[32];
    EXPECT_STREQ(symbol_type_name(0, buffer, sizeof buffer), "-nosymbols-");
    EXPECT_STREQ(symbol_type_name(3, buffer, sizeof buffer), "PDB");
    EXPECT_STREQ(symbol_type_name(6, buffer, sizeof buffer), "SYM");
    EXPECT_STREQ(symbol_type_name(7, buffer, sizeof buffer), "symtype=7");
    EXPECT_STREQ(symbol_type_name(-2, buffer, sizeof buffer), "symtype=-2");
}

TEST(NameTables, SignalHandOff) {
    struct {
        // Integer faults 0xC0000094 and 0xC0000095 give the plain FPE value, while the
        // floating-point faults listed give the reset one. 0xC0000092 sits between two of those
        // yet maps to none, so a range test would be wrong.
        uint32_t code;
        EXCEPTION_SIGNAL signal;
    } cases[] = {
        {0x80000002u, EXCEPTION_SIGNAL_SEGV},
        {0xC0000005u, EXCEPTION_SIGNAL_SEGV},
        {0xC00000FDu, EXCEPTION_SIGNAL_SEGV},
        {0xC000008Cu, EXCEPTION_SIGNAL_SEGV},
        {0xC000001Du, EXCEPTION_SIGNAL_ILL},
        {0xC0000096u, EXCEPTION_SIGNAL_ILL},
        {0xC000008Du, EXCEPTION_SIGNAL_FPE_RESET},
        {0xC0000091u, EXCEPTION_SIGNAL_FPE_RESET},
        {0xC0000093u, EXCEPTION_SIGNAL_FPE_RESET},
        {0xC0000092u, EXCEPTION_SIGNAL_NONE},
        {0xC0000094u, EXCEPTION_SIGNAL_FPE},
        {0xC0000095u, EXCEPTION_SIGNAL_FPE},
        {0xC000013Au, EXCEPTION_SIGNAL_INT},
        {0x80000003u, EXCEPTION_SIGNAL_NONE}};
    for (const auto& c : cases) EXPECT_EQ(exception_signal(c.code), c.signal) << std::hex << c.code;
}
