// The stack probe this program was linked with (every program that links the diagnostics) has
// unwind data: a stack overflow in a large frame faults inside it, and without the data the
// crash report's walk of that thread ends at its first frame.
#include <windows.h>

#include <gtest/gtest.h>

extern "C" void ___chkstk_ms();

TEST(StackProbe, TheProbeTheProgramCallsCanBeUnwound) {
    const DWORD64 probe = reinterpret_cast<DWORD64>(&___chkstk_ms);
    DWORD64 base = 0;
    PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(probe, &base, nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(base + entry->BeginAddress, probe);
}
