// Test seam: the wrapper's own file calls made to fail on purpose, the Nth of them with a chosen
// error, to show that no failure of one costs the job its work. Portable.
//
// Every call that creates, writes, commits (forces to disk), renames or deletes a file on the wrapper's
// behalf (the state files, the unpacked inputs, the output archive) asks file_fault() first and,
// given a code, fails with it instead of reaching the system. Without a plan nothing is counted
// and nothing fails.
#pragma once

enum class FILE_CALL {
    create,
    write,
    commit,
    rename,
    remove,
};

struct FILE_FAULT_PLAN {
    // The counted call, from 1, that fails first; 0: none fails, the calls are only counted.
    int nth = 0;
    // The system's error code it fails with: a Windows code on Windows, an errno value elsewhere.
    int code = 0;
    // Later calls of the same kind fail as well, as a full disk or a held file goes on failing.
    bool persists = true;
    // Only calls on a path holding this text are counted (and can fail); null: every path.
    const char* path_part = nullptr;
    // With persists, how many calls fail in all before the file is free again, as a scanner lets
    // go of a file; 0: no end.
    int count = 0;
};

void plan_file_faults(const FILE_FAULT_PLAN& plan);
// Back to no plan: nothing counted, nothing fails.
void clear_file_faults();
// The calls counted since the plan was made.
int file_calls_counted();
// 0, or the error code the call is to fail with.
int file_fault(FILE_CALL call, const char* path);
