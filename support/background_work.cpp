#include "support/background_work.h"

#include <atomic>

namespace {

// Scopes open on this thread.
thread_local int depth = 0;

std::atomic<background_mode_fn> mode_call{nullptr};

void switch_mode(bool enter) {
    background_mode_fn call = mode_call.load();
    // A refusal leaves the thread as it was, which is where the work then runs: nothing to undo.
    if (call) {
        call(enter);
    } else {
        system_background_mode(enter);
    }
}

}  // namespace

BACKGROUND_WORK::BACKGROUND_WORK() {
    if (depth++ == 0) switch_mode(true);
}

BACKGROUND_WORK::~BACKGROUND_WORK() {
    if (--depth == 0) switch_mode(false);
}

bool background_work_active() { return depth > 0; }

void set_background_mode_call(background_mode_fn call) { mode_call = call; }
