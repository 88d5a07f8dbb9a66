// Win32 only. The symbol engine of the crash report: the system's debugging-help library
// loaded at run time, the module list with version data, and register dumps and call stacks.
// Set up when the program starts; used after that only by the crash-monitor thread.
#pragma once

#include <windows.h>

// Loads the libraries and initialises the engine, when the program starts, so that a crash has
// nothing to load; the lines it would write wait for the report. 0 on success, 1 on failure (the
// report then goes on without module list and call stacks); only the first call does the work.
int symbol_engine_setup(const char* symstore, int proxy_enabled, const char* proxy);
// In the report: the set-up's lines (the set-up itself if it has not been tried), then 0 when
// the engine is set up, 1 otherwise.
int symbol_engine_report_setup();
// 0, or 1 when not set up.
int symbol_engine_list_modules();
// Registers and call stack of a thread from a processor context (the context is not changed).
void symbol_engine_walk(HANDLE thread, const CONTEXT* context);
