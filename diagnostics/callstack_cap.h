// Which frames of a call stack the crash report prints. A stack overflow leaves thousands of
// frames, each of which costs symbol look-ups: printed whole, it would outlast the time a
// crashing thread waits for its report and fill the slot's log with megabytes of one line.
// The report prints the first frames as the walk finds them (where the crash happened and the
// recursion that led to it), then one line saying how many were left out, then the last ones
// (where the thread began). Portable.
#pragma once

#include <cstddef>

#include "diagnostics/report_format.h"

constexpr size_t CALLSTACK_FIRST_FRAMES = 64;
constexpr size_t CALLSTACK_LAST_FRAMES = 16;
// A walk that goes on past this many frames is stopped: no stack of 1 MB holds more (a frame
// takes at least 16 bytes), so the stack is larger than any default or its records lead the
// walker round in a circle.
constexpr size_t CALLSTACK_WALK_LIMIT = 100000;

// Counts the frames of one walk and keeps the last CALLSTACK_LAST_FRAMES after the first ones,
// in storage of its own (a crash may have left the heap locked).
template <typename FRAME>
class CALLSTACK_CAP {
public:
    // Takes the next frame of the walk; true when it is to be printed at once.
    bool take(const FRAME& frame) {
        if (walked_++ < CALLSTACK_FIRST_FRAMES) return true;
        kept_[(walked_ - CALLSTACK_FIRST_FRAMES - 1) % CALLSTACK_LAST_FRAMES] = frame;
        return false;
    }
    // False once the walk is to stop.
    bool walk_on() const { return walked_ < CALLSTACK_WALK_LIMIT; }

    size_t walked() const { return walked_; }
    size_t left_out() const {
        const size_t shown = CALLSTACK_FIRST_FRAMES + CALLSTACK_LAST_FRAMES;
        return walked_ > shown ? walked_ - shown : 0;
    }

    // The line between the first frames and the last, or "" when nothing was left out and the
    // walk was not stopped. `stopped`: the walk ended at the limit, not at the thread's start.
    const char* gap_line(bool stopped, char* buffer, size_t size) const {
        if (stopped)
            report_format(buffer, size,
                          "... the walk stopped after %zu frames; %zu left out: the first %zu "
                          "and the last %zu walked are shown ...\n",
                          walked_, left_out(), CALLSTACK_FIRST_FRAMES, CALLSTACK_LAST_FRAMES);
        else if (left_out() > 0)
            report_format(buffer, size,
                          "... %zu %s left out: the first %zu and the last %zu are shown ...\n",
                          left_out(), left_out() == 1 ? "frame" : "frames",
                          CALLSTACK_FIRST_FRAMES, CALLSTACK_LAST_FRAMES);
        else if (size > 0)
            buffer[0] = '\0';
        return buffer;
    }

    // The kept frames in walk order, the outermost last.
    template <typename F>
    void for_each_kept(F&& f) const {
        const size_t after = walked_ > CALLSTACK_FIRST_FRAMES ? walked_ - CALLSTACK_FIRST_FRAMES : 0;
        const size_t kept = after < CALLSTACK_LAST_FRAMES ? after : CALLSTACK_LAST_FRAMES;
        for (size_t i = after - kept; i < after; ++i) f(kept_[i % CALLSTACK_LAST_FRAMES]);
    }

private:
    size_t walked_ = 0;
    FRAME kept_[CALLSTACK_LAST_FRAMES] = {};
};
