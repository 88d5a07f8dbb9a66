// The priority class the job's programs get from the class the client started the wrapper in.
// Wine reads every process's class as normal, so only the rule can be shown here.
#include <windows.h>

#include <gtest/gtest.h>

#include "runner/task.h"

namespace {

TEST(TaskPriority, IdleUnlessTheClientStartedTheWrapperBelowNormal) {
    struct {
        const char* name;
        DWORD wrapper_class;
        DWORD task_class;
    } cases[] = {
        {"idle", IDLE_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
        // As clients start the wrappers of jobs that drive a GPU.
        {"below normal", BELOW_NORMAL_PRIORITY_CLASS, BELOW_NORMAL_PRIORITY_CLASS},
        {"normal", NORMAL_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
        {"above normal", ABOVE_NORMAL_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
        {"high", HIGH_PRIORITY_CLASS, IDLE_PRIORITY_CLASS},
        {"unknown (the class could not be read)", 0, IDLE_PRIORITY_CLASS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task_priority_class(c.wrapper_class), c.task_class) << c.name;
    }
}

}  // namespace
