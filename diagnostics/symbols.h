// Win32 only. The symbol engine of the crash report: the system's debugging-help library
// loaded at run time, the module list with version data, and register dumps and call stacks.
// Used only by the crash-monitor thread.
#pragma once

#include <windows.h>

// 0 on success (also for every call after the first success), 1 on failure; the report then
// goes on without module list and call stacks.
int symbol_engine_setup(const char* directory, const char* symstore, int proxy_enabled,
                        const char* proxy);
// 0, or 1 when not set up.
int symbol_engine_list_modules();
// Registers and call stack of a thread from a processor context (the context is not changed).
void symbol_engine_walk(HANDLE thread, const CONTEXT* context);
