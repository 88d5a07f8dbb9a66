// `vorna_slot --interrupt`: the job is run once without interruption (or a finished slot is
// taken as that reference), then trial after trial, each in a fresh copy of the slot template,
// stopped at random moments by the client's quit or abort, a hard kill of the wrapper or a burst
// of suspensions, and started again in the same slot until it finishes. Each trial must end as
// the reference did: finished, the same outputs, no process of the job left, and a well-formed
// wrapper checkpoint after every stop. Win32 only.
#pragma once

#include "tools/slot/slot_cli.h"

// One line a trial and a summary on standard output. Returns vorna_slot's exit status: 0 when
// every trial passed, 1 when a trial failed or the reference run did not finish, or a
// SLOT_RESULT when the trials could not be prepared.
int run_interrupt_trials(const SLOT_CLI& cli);
